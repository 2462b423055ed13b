/*
 * Keeps the displayed text and the last kHistory texts it was told to show. take() checks a
 * command and hands it to show(), which updates the count, the history and the text; the two
 * readers copy them under the lock.
 */
#include "sim/sio/devices/SioDisplay.h"

#include "contracts/SioDeviceProtocol.h"

namespace sim::sio {

SioDisplay::State SioDisplay::state() const {
    auto guard = lock();
    return state_;
}

std::vector<std::string> SioDisplay::history() const {
    auto guard = lock();
    return {history_.begin(), history_.end()};
}

bool SioDisplay::take(std::span<const uint8_t> message, Messages&) {
    const auto text = message.subspan(1);
    switch (message[0]) {
        case siodev::kShowText:
            if (text.size() > siodev::kMaxDisplayText) return false;
            show(std::string(text.begin(), text.end()));
            return true;
        case siodev::kClearDisplay:
            if (!text.empty()) return false;
            show({});
            return true;
        default:
            return false;
    }
}

void SioDisplay::show(std::string text) {
    ++state_.shown;
    // Dropping the oldest first keeps the deque at kHistory entries, so the 65th text pushes out
    // the first; the copy goes into history_ before the text is moved into state_.
    if (history_.size() == kHistory) history_.pop_front();
    history_.push_back(text);
    state_.text = std::move(text);
}

void SioDisplay::powerOff() {
    state_.text.clear();
}

}  // namespace sim::sio
