/*
 * Keeps the last image under mu_ so host and card calls from different threads see it whole.
 * ready_ marks one pending reply, which fillReply consumes.
 */
#include "sim/kivsim/LoopbackCardFirmware.h"

#include <algorithm>

namespace kivsim {

void LoopbackCardFirmware::reset() {
    std::lock_guard lock(mu_);
    ready_ = false;
}

void LoopbackCardFirmware::takeImage(std::span<const uint8_t> image) {
    std::lock_guard lock(mu_);
    reply_.assign(image.begin(), image.end());
    ready_ = true;
}

bool LoopbackCardFirmware::replyReady() {
    std::lock_guard lock(mu_);
    return ready_;
}

void LoopbackCardFirmware::fillReply(std::span<uint8_t> window) {
    std::lock_guard lock(mu_);
    // A longer reply is cut to the window; a shorter one leaves the window's remaining bytes as
    // they were.
    std::copy_n(reply_.begin(), std::min(reply_.size(), window.size()), window.begin());
    ready_ = false;
}

}  // namespace kivsim
