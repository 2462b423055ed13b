#include "core/os/chQueryPlatform.h"

#include <atomic>

namespace {
std::atomic<int> gOverride{0};
}  // namespace

int chPlatformFromFacts(const PlatformFacts& facts) {
    if (facts.isNT) return kPlatformWindowsNT;
    if (facts.majorVersion <= 3) return kPlatformWin32s;
    if (!facts.kernel32Loaded) return kPlatformUnknown;
    return facts.exportsIsTNT ? kPlatformTNT : kPlatformWindows9x;
}

int chQueryPlatform() {
    if (int code = gOverride.load(std::memory_order_relaxed); code != 0) return code;
    // The platform layer gives the NT services: kernel objects, the driver channels and the service
    // manager all behave as on Windows NT (version 5, the one the USB thread's arrival check wants).
    static const int computed = chPlatformFromFacts({true, 5, true, false});
    return computed;
}

void chSetPlatformForTesting(int code) {
    gOverride.store(code, std::memory_order_relaxed);
}
