#include "sim/sio/devices/SioPrinter.h"

#include <algorithm>

#include "contracts/SioDeviceProtocol.h"

namespace sim::sio {

namespace {

constexpr uint8_t kFlagBits = siodev::kPaperOut | siodev::kCoverOpen;

}  // namespace

SioChange SioPrinter::setFlags(uint8_t flags) {
    SioChange change;
    if ((flags & ~kFlagBits) != 0) {
        change.outcome = SioChange::Outcome::Refused;
        return change;
    }
    auto guard = lock();
    if (flags == state_.flags) return change;
    state_.flags = flags;
    if (!identifiedLocked()) {
        change.outcome = SioChange::Outcome::Kept;
        return change;
    }
    change.outcome = SioChange::Outcome::Sent;
    change.messages.push_back({siodev::kPrinterStatus, flags});
    return change;
}

SioPrinter::State SioPrinter::state() const {
    auto guard = lock();
    return state_;
}

std::vector<uint8_t> SioPrinter::lastPrinted(size_t count) const {
    auto guard = lock();
    const size_t n = std::min(count, kept_.size());
    return {kept_.end() - static_cast<std::ptrdiff_t>(n), kept_.end()};
}

bool SioPrinter::take(std::span<const uint8_t> message, Messages& answers) {
    const auto data = message.subspan(1);
    switch (message[0]) {
        case siodev::kPrintData: {
            if (data.empty() || data.size() > siodev::kMaxPrintChunk) return false;
            state_.printed += data.size();
            kept_.insert(kept_.end(), data.begin(), data.end());
            if (kept_.size() > kKeptBytes)
                kept_.erase(kept_.begin(),
                            kept_.begin() + static_cast<std::ptrdiff_t>(kept_.size() - kKeptBytes));
            return true;
        }
        case siodev::kPrinterQuery:
            if (!data.empty()) return false;
            answers.push_back({siodev::kPrinterStatus, state_.flags});
            return true;
        default:
            return false;
    }
}

}  // namespace sim::sio
