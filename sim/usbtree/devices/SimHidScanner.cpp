/*
 * Simulates a HID scanner's command answers and label reports. The interface's responder hands
 * each output report to Answer. Under the lock, Answer updates the stored configurations or counts
 * down the refusals, and returns one status message. scan sends a label as an input report the
 * host did not ask for. Message builds every report: a length byte and three status bytes ahead of
 * the data.
 */
#include "sim/usbtree/devices/SimHidScanner.h"

#include <algorithm>

#include "contracts/ScannerProtocol.h"

namespace sim {

std::shared_ptr<SimHidScanner> SimHidScanner::attach(std::shared_ptr<SimHidInterface> hid) {
    auto scanner = std::make_shared<SimHidScanner>(hid);
    // The responder holds the scanner only weakly, so it does not keep the scanner alive; once the
    // scanner is gone, output reports get no answer.
    hid->setResponder([weak = std::weak_ptr<SimHidScanner>(scanner)](std::span<const uint8_t> output) {
        auto self = weak.lock();
        return self ? self->Answer(output) : std::vector<SimHidInterface::Report>{};
    });
    return scanner;
}

SimHidInterface::Report SimHidScanner::Message(uint8_t s1, uint8_t s2, uint8_t s3,
                                               std::span<const uint8_t> data) {
    SimHidInterface::Report report(1 + kInputBytes, 0);  // report id 0, then the value
    const size_t n = std::min(data.size(), kMaxLabel);
    // The length counts itself and the three status bytes, so a 10-byte label gives 14; labels
    // past kMaxLabel are cut.
    report[1] = static_cast<uint8_t>(4 + n);
    report[2] = s1;
    report[3] = s2;
    report[4] = s3;
    std::copy_n(data.begin(), n, report.begin() + 5);
    return report;
}

std::vector<SimHidInterface::Report> SimHidScanner::Answer(std::span<const uint8_t> output) {
    // Both the report id and a command byte are needed.
    if (output.size() < 2) return {};
    const std::span<const uint8_t> value = output.subspan(1);  // past the report id
    std::lock_guard guard(lock_);
    switch (value[0]) {
        case scanproto::kCmdStatus:
        case scanproto::kCmdReset:
            return {Message(0, 0, 0, {})};
        case scanproto::kCmdConfigA:
            if (refuseConfigA_ > 0) {
                --refuseConfigA_;
                return {Message(0, 0, 0, {})};
            }
            // Config A is stored from the command byte on, as much as fits in 11 bytes, and is
            // read back from its third byte.
            std::copy_n(value.begin(), std::min(value.size(), configA_.size()), configA_.begin());
            return {Message(0, 0, scanproto::kStatus3ConfigAccepted, {})};
        case scanproto::kCmdReadConfigA:
            return {Message(scanproto::kStatus1EchoA, 0, 0, std::span<const uint8_t>(configA_).subspan(2))};
        case scanproto::kCmdConfigB:
            // The bytes after the command byte are taken only when at least as many follow as
            // there are pairs; a shorter report leaves config B unchanged but is still
            // acknowledged.
            if (value.size() > configBPairs_.size())
                std::copy_n(value.begin() + 1, configBPairs_.size(), configBPairs_.begin());
            return {Message(0, 0, scanproto::kStatus3ConfigBAccepted, {})};
        case scanproto::kCmdReadConfigB:
            return {Message(scanproto::kStatus1EchoB, 0, 0, configBPairs_)};
        case scanproto::kCmdDirectIo: {
            // The device answers a direct command with the command's bytes.
            if (value.size() < 2) return {};
            // Data starts after the length byte and is capped at that stated length, at the bytes
            // present and at 10: a stated 20 with 5 bytes present answers 5.
            const auto data = value.subspan(2, std::min<size_t>({value[1], value.size() - 2, 10}));
            return {Message(scanproto::kStatus1DirectIo, 0, scanproto::kStatus3DirectIo, data)};
        }
        default:
            return {};
    }
}

bool SimHidScanner::scan(std::span<const uint8_t> label) {
    auto hid = hid_.lock();
    // False when the interface is gone, the label is empty or the interface is unplugged.
    if (!hid || label.empty() || !hid->plugged()) return false;
    hid->sendInput(Message(0, 0, 0, label));
    return true;
}

void SimHidScanner::refuseConfigA(int count) {
    std::lock_guard guard(lock_);
    refuseConfigA_ = count;
}

std::array<uint8_t, 11> SimHidScanner::configA() const {
    std::lock_guard guard(lock_);
    return configA_;
}

std::array<uint8_t, 8> SimHidScanner::configBPairs() const {
    std::lock_guard guard(lock_);
    return configBPairs_;
}

}  // namespace sim
