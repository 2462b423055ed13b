// A card firmware for tests: it keeps every image the host hands over and answers from a script of
// replies, or from a responder that computes the answer to each image. Thread-safe: a test scripts it
// while the card runs.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/cards/CardFirmware.h"

namespace sim {

class ScriptedCardFirmware : public CardFirmware {
  public:
    // Computes the answer to an image; nothing: no answer for this one.
    using Responder = std::function<std::optional<std::vector<uint8_t>>(std::span<const uint8_t> image)>;

    // Queues an answer; it is written from window byte 0 (at most 2,047 bytes) when the host asks.
    void queueReply(std::vector<uint8_t> reply);
    void setResponder(Responder responder);
    // What the self-test leaves in the window (from byte 0); empty: the window is left as it is.
    void setSelfTestImage(std::vector<uint8_t> image);

    std::vector<std::vector<uint8_t>> images() const;
    size_t imageCount() const;
    size_t repliesSent() const;
    size_t resets() const;
    size_t queuedReplies() const;

    void reset() override;
    void selfTestDone(std::span<uint8_t> window) override;
    void takeImage(std::span<const uint8_t> image) override;
    bool replyReady() override;
    void fillReply(std::span<uint8_t> window) override;

  private:
    mutable std::mutex mu_;
    std::deque<std::vector<uint8_t>> replies_;
    Responder responder_;
    std::vector<uint8_t> selfTestImage_;
    std::vector<std::vector<uint8_t>> images_;
    size_t repliesSent_ = 0;
    size_t resets_ = 0;
};

}  // namespace sim
