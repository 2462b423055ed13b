/*
 * Keeps two separate FIFO deques, one of events and one of waiting reads; push evicts from the
 * front to stay within kCapacity, pushFront refuses instead of evicting, and both count each lost
 * event in dropped_.
 */
#include "sim/keyboard/KeyboardInputQueue.h"

#include <algorithm>

namespace sim {

bool KeyboardInputQueue::push(InputEvent event) {
    bool kept = true;
    // At 256 events the oldest goes before the new one is appended, so the size never exceeds 256
    // and push returns false.
    if (events_.size() >= kCapacity) {
        events_.pop_front();
        ++dropped_;
        kept = false;
    }
    events_.push_back(std::move(event));
    return kept;
}

void KeyboardInputQueue::pushFront(InputEvent event) {
    // It was the oldest a moment ago; if the queue filled up meanwhile, it goes now as the oldest.
    if (events_.size() >= kCapacity) {
        ++dropped_;
        return;
    }
    events_.push_front(std::move(event));
}

std::optional<InputEvent> KeyboardInputQueue::pop() {
    // An empty queue yields nullopt rather than blocking.
    if (events_.empty()) return std::nullopt;
    InputEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

std::optional<KeyboardInputQueue::Read> KeyboardInputQueue::takeRead() {
    if (reads_.empty()) return std::nullopt;
    Read read = std::move(reads_.front());
    reads_.pop_front();
    return read;
}

bool KeyboardInputQueue::removeRead(const std::shared_ptr<plat::DeviceRequest>& request) {
    const auto it =
        std::find_if(reads_.begin(), reads_.end(), [&](const Read& read) { return read.request == request; });
    if (it == reads_.end()) return false;
    reads_.erase(it);
    return true;
}

std::vector<std::shared_ptr<plat::DeviceRequest>> KeyboardInputQueue::removeReadsOf(const void* file) {
    std::vector<std::shared_ptr<plat::DeviceRequest>> removed;
    for (auto it = reads_.begin(); it != reads_.end();) {
        // The file is compared as a pointer tag only; each matching request is moved out before
        // its entry is erased.
        if (it->file == file) {
            removed.push_back(std::move(it->request));
            it = reads_.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

}  // namespace sim
