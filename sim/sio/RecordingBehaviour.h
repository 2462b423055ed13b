// A device behaviour for tests: records every message the host sent, in order, and when echoing sends
// each one straight back. Thread-safe: a test reads the record while the link runs.
#pragma once

#include <mutex>

#include "sim/sio/LinkBehaviour.h"

namespace sim::sio {

class RecordingBehaviour : public LinkBehaviour {
  public:
    explicit RecordingBehaviour(bool echo = false) : echo_(echo) {}

    std::vector<std::vector<uint8_t>> received(std::span<const uint8_t> data) override;
    void reset() override;

    std::vector<std::vector<uint8_t>> messages() const;
    size_t resets() const;

  private:
    const bool echo_;
    mutable std::mutex mu_;
    std::vector<std::vector<uint8_t>> messages_;
    size_t resets_ = 0;
};

}  // namespace sim::sio
