// The time sources of the system: a monotonic millisecond clock (the tick count every time-out is
// measured on) and the wall clock (dates in log file names and records). Both come from the current
// clock, which tests replace with a ManualClock (platform/testsupport): time-outs elapse by stepping.
#pragma once

#include <chrono>
#include <cstdint>

namespace plat {

class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start; never goes back.
    virtual uint64_t monotonicMs() const = 0;
    // Wall-clock time.
    virtual std::chrono::system_clock::time_point wallNow() const = 0;
    // A manual clock only moves when told to: waits then re-check it often instead of sleeping their
    // whole time-out on the system's clock.
    virtual bool isManual() const { return false; }
};

// The current clock (the system's unless a test installed another).
Clock& clock();
// Installs a clock for the whole process; nullptr restores the system's. Returns the previous one.
// The caller keeps the clock alive while it is installed.
Clock* setClock(Clock* replacement);

// Shorthands on the current clock.
inline uint64_t tickCount64() {
    return clock().monotonicMs();
}
inline uint32_t tickCount() {
    return static_cast<uint32_t>(clock().monotonicMs());
}

// Milliseconds from now until `deadline` on the current clock, 0 when it has passed.
uint64_t msUntil(uint64_t deadline);
// The deadline of a time-out in milliseconds; INFINITE (0xFFFFFFFF) gives UINT64_MAX.
uint64_t deadlineAfter(uint32_t timeoutMs);

// How long a waiter may block on the system's primitives before it must look at the clock again:
// the whole remaining time on the system clock, a short slice on a manual one.
uint64_t waitSliceMs(uint64_t deadline);

// Sleeps on the current clock (a manual clock ends the sleep once it has been stepped far enough).
void sleepMs(uint32_t ms);

// Whether the thread of kernel id `tid` (gettid) is asleep in sleepMs on a manual clock, its deadline
// already set: a test that steps the clock for a thread it drives steps it then, so that no step passes
// before the thread has begun to wait for it.
bool asleepOnManualClock(long tid);

}  // namespace plat
