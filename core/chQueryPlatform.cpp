#include "core/chQueryPlatform.h"

#include <atomic>

namespace {
std::atomic<int> gOverride{0};
}  // namespace

int chQueryPlatform() {
    if (int code = gOverride.load(std::memory_order_relaxed); code != 0) return code;
    // The platform layer gives the NT services: kernel objects, the driver channels and the service
    // manager all behave as on Windows NT.
    static const int computed = kPlatformWindowsNT;
    return computed;
}

void chSetPlatformForTesting(int code) { gOverride.store(code, std::memory_order_relaxed); }
