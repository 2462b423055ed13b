/*
 * Simulates the display interface's command channel. take receives each output report and gathers
 * the command pieces under the lock. On the last piece it hands the whole command either to the
 * queued failure or to carryOut, then builds one status input report. carryOut keeps the write
 * mode and the font blocks, which describe sums up with counts and a checksum. failCommands arms
 * the failures that take uses up.
 */
#include "sim/usbtree/devices/SimApaDisplay.h"

#include <algorithm>
#include <cstdio>

#include "contracts/UsbDeviceProtocol.h"

namespace sim {

namespace {

// FNV-1a over the kept blocks in number order: enough to tell two fonts apart in "usb show".
uint32_t fontSum(const std::map<uint16_t, std::vector<uint8_t>>& blocks) {
    uint32_t h = 2166136261u;
    for (const auto& [number, bytes] : blocks) {
        for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
    }
    return h;
}

}  // namespace

void SimApaDisplay::attach(const std::shared_ptr<SimHidInterface>& display) {
    // Every output report of the interface goes to take, and the reports it returns are the
    // answer.
    display->setResponder([this](std::span<const uint8_t> output) { return take(output); });
}

std::vector<std::vector<uint8_t>> SimApaDisplay::take(std::span<const uint8_t> output) {
    // v is the report past its id byte: the command byte, the piece flags, the piece length, then
    // the piece's bytes.
    const auto v = output.empty() ? output : output.subspan(1);
    if (v.size() < 3 || v[0] != usbdev::kApaCommand) return {};
    std::lock_guard guard(lock_);
    if (v[1] & usbdev::kApaFirstPiece) {
        // A command the host gave up on half-way is dropped.
        pending_.clear();
        overlong_ = false;
    }
    // A piece adds the least of three: its stated length, the piece maximum and the bytes actually
    // present.
    const size_t n = std::min<size_t>({v[2], usbdev::kMaxApaPiece, v.size() - 3});
    // Past the command maximum, pieces are no longer stored, but the command still ends at its
    // last piece and is then answered kApaRejected.
    if (pending_.size() + n > usbdev::kMaxApaCommand) {
        overlong_ = true;
    } else {
        pending_.insert(pending_.end(), v.begin() + 3, v.begin() + 3 + static_cast<ptrdiff_t>(n));
    }
    if ((v[1] & usbdev::kApaLastPiece) == 0) return {};
    std::vector<uint8_t> command;
    command.swap(pending_);
    const bool overlong = overlong_;
    overlong_ = false;
    if (command.empty()) return {};
    ++commands_;
    const uint8_t first = command[0];
    uint16_t status = 0;
    // A queued failure goes before both the overlong rejection and the reset, and the command is
    // then not carried out; with no command byte given, any command uses up one failure.
    if (failCount_ > 0 && (!failCommand_ || *failCommand_ == first)) {
        --failCount_;
        ++hardwareErrors_;
        status = usbdev::kApaHardwareError;
    } else if (overlong) {
        status = usbdev::kApaRejected;
    } else {
        if (command.size() == 2 && first == usbdev::kApaReset && command[1] == 0x40) {
            // The display restarts and answers nothing.
            writeMode_ = false;
            ++resets_;
            return {};
        }
        status = carryOut(command);
    }
    // Answer layout: id 0, kApaStatus, the command's first byte, then the status, low byte first.
    std::vector<uint8_t> answer(1 + usbdev::kApaInputBytes, 0);
    answer[1] = usbdev::kApaStatus;
    answer[2] = first;
    answer[3] = static_cast<uint8_t>(status);
    answer[4] = static_cast<uint8_t>(status >> 8);
    return {answer};
}

uint16_t SimApaDisplay::carryOut(const std::vector<uint8_t>& command) {
    const uint8_t first = command[0];
    if (first == usbdev::kApaWriteMode && command.size() == 2 && command[1] == 0x02) {
        writeMode_ = true;
        return 0;
    }
    if (first == usbdev::kApaEraseFont && command.size() == 2 && command[1] == 0x00) {
        if (!writeMode_) return usbdev::kApaRejected;
        blocks_.clear();
        ++erases_;
        return 0;
    }
    if (first == usbdev::kApaFontBlock && command.size() == 3 + usbdev::kApaBlockBytes) {
        if (!writeMode_) return usbdev::kApaRejected;
        // The block number is big-endian in bytes 1 and 2, so 0x01 0x02 is block 258; a block
        // under a number already kept replaces it.
        const auto number = static_cast<uint16_t>(command[1] << 8 | command[2]);
        blocks_[number].assign(command.begin() + 3, command.end());
        return 0;
    }
    return usbdev::kApaRejected;
}

bool SimApaDisplay::failCommands(int count, std::optional<uint8_t> command) {
    std::lock_guard guard(lock_);
    // A negative count clears the queued failures, as 0 does.
    failCount_ = std::max(count, 0);
    failCommand_ = command;
    return true;
}

std::string SimApaDisplay::describe() const {
    std::lock_guard guard(lock_);
    char which[16] = "";
    if (failCommand_) std::snprintf(which, sizeof which, " of 0x%02X", *failCommand_);
    char text[256];
    // -1 shows in the text when no block is kept.
    const int lastBlock = blocks_.empty() ? -1 : blocks_.rbegin()->first;
    std::snprintf(text, sizeof text,
                  "font memory %s erases %d resets %d\nfont blocks %zu last %d sum 0x%08X\n"
                  "commands %d hardware errors %d failing next %d%s\n",
                  writeMode_ ? "open" : "closed", erases_, resets_, blocks_.size(), lastBlock,
                  fontSum(blocks_), commands_, hardwareErrors_, failCount_, which);
    return text;
}

}  // namespace sim
