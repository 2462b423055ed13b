// A clock that moves only when a test steps it. Thread-safe: waiters in other threads see each step.
#pragma once

#include <atomic>

#include "platform/base/Clock.h"

namespace plat {

class ManualClock : public Clock {
  public:
    explicit ManualClock(uint64_t startMs = 1'000'000,
                         std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point{
                             std::chrono::seconds{946'684'800}});  // 2000-01-01 00:00:00 UTC

    uint64_t monotonicMs() const override { return ms_.load(); }
    std::chrono::system_clock::time_point wallNow() const override;
    bool isManual() const override { return true; }

    // Moves both clocks forward.
    void advance(uint64_t ms);
    void setWall(std::chrono::system_clock::time_point wall);

  private:
    std::atomic<uint64_t> ms_;
    std::atomic<int64_t> wallMs_;
};

// Installs a ManualClock for the lifetime of the guard (tests).
class ScopedManualClock {
  public:
    explicit ScopedManualClock(uint64_t startMs = 1'000'000)
        : clock_(startMs), previous_(setClock(&clock_)) {}
    ~ScopedManualClock() { setClock(previous_); }
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;
    ManualClock& operator*() { return clock_; }
    ManualClock* operator->() { return &clock_; }

  private:
    ManualClock clock_;
    Clock* previous_;
};

}  // namespace plat
