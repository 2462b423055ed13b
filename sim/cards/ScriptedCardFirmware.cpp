/*
 * Test firmware in which every method takes mu_, so a test can script it while the card's thread
 * calls the CardFirmware hooks. Each handed-over image is kept whole. Replies, whether queued by
 * the test or produced by the responder, leave first in, first out, each copied from window byte
 * 0.
 */
#include "sim/cards/ScriptedCardFirmware.h"

#include <algorithm>

namespace sim {

namespace {

void place(std::span<uint8_t> window, const std::vector<uint8_t>& bytes) {
    // Copies at most the window's length, so a longer reply is cut short and a shorter one leaves
    // the rest of the window as it was; an empty vector changes nothing.
    std::copy_n(bytes.begin(), std::min(bytes.size(), window.size()), window.begin());
}

}  // namespace

void ScriptedCardFirmware::queueReply(std::vector<uint8_t> reply) {
    std::lock_guard lock(mu_);
    replies_.push_back(std::move(reply));
}

void ScriptedCardFirmware::setResponder(Responder responder) {
    std::lock_guard lock(mu_);
    responder_ = std::move(responder);
}

void ScriptedCardFirmware::setSelfTestImage(std::vector<uint8_t> image) {
    std::lock_guard lock(mu_);
    selfTestImage_ = std::move(image);
}

std::vector<std::vector<uint8_t>> ScriptedCardFirmware::images() const {
    std::lock_guard lock(mu_);
    return images_;
}

size_t ScriptedCardFirmware::imageCount() const {
    std::lock_guard lock(mu_);
    return images_.size();
}

size_t ScriptedCardFirmware::repliesSent() const {
    std::lock_guard lock(mu_);
    return repliesSent_;
}

size_t ScriptedCardFirmware::resets() const {
    std::lock_guard lock(mu_);
    return resets_;
}

size_t ScriptedCardFirmware::queuedReplies() const {
    std::lock_guard lock(mu_);
    return replies_.size();
}

void ScriptedCardFirmware::reset() {
    std::lock_guard lock(mu_);
    ++resets_;
}

void ScriptedCardFirmware::selfTestDone(std::span<uint8_t> window) {
    std::lock_guard lock(mu_);
    place(window, selfTestImage_);
}

void ScriptedCardFirmware::takeImage(std::span<const uint8_t> image) {
    std::lock_guard lock(mu_);
    images_.emplace_back(image.begin(), image.end());
    if (responder_) {
        // The responder runs with mu_ held, so it must not call this object's locking methods. Its
        // answer queues behind any reply already scripted.
        if (auto reply = responder_(image)) replies_.push_back(std::move(*reply));
    }
}

bool ScriptedCardFirmware::replyReady() {
    std::lock_guard lock(mu_);
    return !replies_.empty();
}

void ScriptedCardFirmware::fillReply(std::span<uint8_t> window) {
    std::lock_guard lock(mu_);
    // With nothing queued the window is left alone and repliesSent is not counted.
    if (replies_.empty()) return;
    place(window, replies_.front());
    replies_.pop_front();
    ++repliesSent_;
}

}  // namespace sim
