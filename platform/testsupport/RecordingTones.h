// A speaker for tests: installed as the tone output for its lifetime, it records every beep and tone it
// is asked for and answers whether it sounded as it was made to (sounding by default).
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/Beep.h"

namespace plat {

class RecordingTones : public ToneOutput {
  public:
    explicit RecordingTones(bool sounds = true) : sounds_(sounds), previous_(setToneOutput(this)) {}
    ~RecordingTones() override { setToneOutput(previous_); }
    RecordingTones(const RecordingTones&) = delete;
    RecordingTones& operator=(const RecordingTones&) = delete;

    bool beep(uint32_t period, uint32_t durationMs) override {
        std::lock_guard guard(lock_);
        beeps_.emplace_back(period, durationMs);
        return sounds_;
    }
    bool sound(uint32_t period) override {
        std::lock_guard guard(lock_);
        sounds_asked_.push_back(period);
        return sounds_;
    }
    // The beeps asked for (period, duration in ms), in order.
    std::vector<std::pair<uint32_t, uint32_t>> beeps() const {
        std::lock_guard guard(lock_);
        return beeps_;
    }
    // The periods of the tones asked for, in order.
    std::vector<uint32_t> sounds() const {
        std::lock_guard guard(lock_);
        return sounds_asked_;
    }

  private:
    const bool sounds_;
    ToneOutput* previous_;
    mutable std::mutex lock_;
    std::vector<std::pair<uint32_t, uint32_t>> beeps_;
    std::vector<uint32_t> sounds_asked_;
};

}  // namespace plat
