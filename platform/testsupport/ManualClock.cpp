/*
 * Holds a test clock as two atomic millisecond counters, a monotonic count and a wall time since
 * the epoch, which threads read without a lock.
 */
#include "platform/testsupport/ManualClock.h"

namespace plat {

ManualClock::ManualClock(uint64_t startMs, std::chrono::system_clock::time_point wall)
    : ms_(startMs),
      wallMs_(std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count()) {}

std::chrono::system_clock::time_point ManualClock::wallNow() const {
    return std::chrono::system_clock::time_point{std::chrono::milliseconds{wallMs_.load()}};
}

void ManualClock::advance(uint64_t ms) {
    ms_.fetch_add(ms);
    wallMs_.fetch_add(static_cast<int64_t>(ms));
}

// Moves only the wall time, forward or back; the monotonic count stays, so the two can drift
// apart.
void ManualClock::setWall(std::chrono::system_clock::time_point wall) {
    wallMs_.store(std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count());
}

}  // namespace plat
