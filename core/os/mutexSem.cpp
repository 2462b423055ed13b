/*
 * Creates an unnamed mutex that nobody owns at first, logging a failure as 23101 and users left at
 * destruction as 23102. On the Windows 3.1 platform Request and Release answer 0 without a system
 * object.
 */
#include "core/os/mutexSem.h"

#include <algorithm>

#include "core/os/SemCounterHandles.h"
#include "core/requests/PosStatus.h"
#include "platform/sync/Sync.h"

namespace {
constexpr char kModule[] = "mutexSem.cpp, syscode, Vesk core library";
}  // namespace

mutexSem::mutexSem() : SemObject("<<NULL>>", nextMutexCounterHandle) {
    if (counterHandle()) return;
    plat::Handle handle = plat::kNullHandle;
    const uint32_t error = plat::createMutex(nullptr, /*initiallyOwned=*/false, handle);
    Created(error, handle, 23101, kModule);
}

mutexSem::~mutexSem() {
    Destroy(23102, kModule);
}

int mutexSem::Request(int seconds) {
    if (counterHandle()) return 0;
    constexpr int kLongest = 0x7FFFFFFF / 1000;  // keeps the time-out finite
    // For example, 0 or less gives 0 ms, a single poll; 15 gives 15000 ms; anything above 2147483
    // s is capped there, which gives 2147483000 ms.
    const uint32_t timeoutMs = seconds <= 0 ? 0 : static_cast<uint32_t>(std::min(seconds, kLongest)) * 1000u;
    switch (plat::waitForSingleObject(handle(), timeoutMs)) {
        case plat::WAIT_OBJECT_0:
        case plat::WAIT_ABANDONED_0:
            return 0;
        case plat::WAIT_TIMEOUT:
            return POSERR_SYS_TIMEOUT;
        default:
            // A failed wait answers the system's last error.
            return static_cast<int>(plat::getLastError());
    }
}

int mutexSem::Release() {
    return counterHandle() ? 0 : static_cast<int>(plat::releaseMutex(handle()));
}
