#include "platform/base/Clock.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {

namespace {

class SystemClock final : public Clock {
  public:
    uint64_t monotonicMs() const override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000u;
    }
    std::chrono::system_clock::time_point wallNow() const override {
        return std::chrono::system_clock::now();
    }
};

// Never destroyed: threads that outlive main (a detached socket thread, an exit handler's) still read
// the clock while static destructors run, and a destroyed clock has no clock functions left to call.
union ImmortalSystemClock {
    SystemClock clock;
    constexpr ImmortalSystemClock() : clock() {}
    ~ImmortalSystemClock() {}
};
constinit ImmortalSystemClock gImmortal;
Clock& gSystemClock = gImmortal.clock;
std::atomic<Clock*> gClock{&gImmortal.clock};

// A waiter on a manual clock looks at it this often (real time).
constexpr uint64_t kManualSliceMs = 2;

}  // namespace

Clock& clock() {
    return *gClock.load(std::memory_order_acquire);
}

Clock* setClock(Clock* replacement) {
    Clock* previous = gClock.exchange(replacement ? replacement : &gSystemClock, std::memory_order_acq_rel);
    return previous == &gSystemClock ? nullptr : previous;
}

uint64_t msUntil(uint64_t deadline) {
    const uint64_t now = tickCount64();
    return deadline > now ? deadline - now : 0;
}

uint64_t deadlineAfter(uint32_t timeoutMs) {
    if (timeoutMs == 0xFFFFFFFFu) return std::numeric_limits<uint64_t>::max();
    return tickCount64() + timeoutMs;
}

uint64_t waitSliceMs(uint64_t deadline) {
    const uint64_t left = msUntil(deadline);
    return clock().isManual() ? std::min(left, kManualSliceMs) : left;
}

namespace {

// The threads asleep in sleepMs on a manual clock (a handful at a time, in tests).
std::mutex gSleepersLock;
std::vector<long> gSleepers;

class ManualSleep {
  public:
    ManualSleep() : manual_(clock().isManual()) {
        if (!manual_) return;
        std::lock_guard guard(gSleepersLock);
        gSleepers.push_back(static_cast<long>(::gettid()));
    }
    ~ManualSleep() {
        if (!manual_) return;
        std::lock_guard guard(gSleepersLock);
        const auto at = std::find(gSleepers.begin(), gSleepers.end(), static_cast<long>(::gettid()));
        if (at != gSleepers.end()) gSleepers.erase(at);
    }
    ManualSleep(const ManualSleep&) = delete;
    ManualSleep& operator=(const ManualSleep&) = delete;

  private:
    const bool manual_;
};

}  // namespace

void sleepMs(uint32_t ms) {
    const uint64_t deadline = deadlineAfter(ms);
    const ManualSleep asleep;
    for (uint64_t slice = waitSliceMs(deadline); msUntil(deadline) > 0; slice = waitSliceMs(deadline)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max<uint64_t>(slice, 1)));
    }
}

bool asleepOnManualClock(long tid) {
    std::lock_guard guard(gSleepersLock);
    return std::find(gSleepers.begin(), gSleepers.end(), tid) != gSleepers.end();
}

}  // namespace plat
