/*
 * Keeps, under one lock, a copy of each message the link hands over and a count of resets; when
 * echoing, the only reply is the message just recorded.
 */
#include "sim/sio/RecordingBehaviour.h"

namespace sim::sio {

std::vector<std::vector<uint8_t>> RecordingBehaviour::received(std::span<const uint8_t> data) {
    std::lock_guard lock(mu_);
    messages_.emplace_back(data.begin(), data.end());
    if (!echo_) return {};
    return {messages_.back()};
}

void RecordingBehaviour::reset() {
    std::lock_guard lock(mu_);
    ++resets_;
}

std::vector<std::vector<uint8_t>> RecordingBehaviour::messages() const {
    std::lock_guard lock(mu_);
    return messages_;
}

size_t RecordingBehaviour::resets() const {
    std::lock_guard lock(mu_);
    return resets_;
}

}  // namespace sim::sio
