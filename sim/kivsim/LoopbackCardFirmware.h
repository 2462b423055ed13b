// A card firmware for tests and benchmarks run against kivsim: the card answers the host's request
// with the last image it took (bytes 0-2046), once. It keeps nothing else, so a long run stays small.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "sim/cards/CardFirmware.h"

namespace kivsim {

class LoopbackCardFirmware final : public sim::CardFirmware {
  public:
    void reset() override;
    void takeImage(std::span<const uint8_t> image) override;
    bool replyReady() override;
    void fillReply(std::span<uint8_t> window) override;

  private:
    std::mutex mu_;
    std::vector<uint8_t> reply_;
    bool ready_ = false;
};

}  // namespace kivsim
