#include "core/log/ProcessClock.h"

#include <atomic>

#include "platform/base/Clock.h"

namespace {

// Taken when the library loads, which is the start of the process for the server.
std::atomic<uint64_t> gStartMs{plat::tickCount64()};

}  // namespace

double clSecondsSinceStart() {
    const auto elapsed = static_cast<int64_t>(plat::tickCount64() - gStartMs.load(std::memory_order_relaxed));
    return static_cast<double>(elapsed) / 1000.0;
}

void clRestartProcessClock() {
    gStartMs.store(plat::tickCount64(), std::memory_order_relaxed);
}
