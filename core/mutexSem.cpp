/*
 * Implements the library mutex over the platform's mutex calls. On Win32s the object only takes a
 * counter number, and Request and Release answer 0 without waiting. The constructor records any
 * creation failure, and Open then answers with that error. The destructor logs an event when the
 * Open and Close calls did not balance.
 */
#include "core/mutexSem.h"

#include <algorithm>
#include <cstring>

#include "core/ErrorLog.h"
#include "core/PosStatus.h"
#include "core/SemCounterHandles.h"
#include "core/chQueryPlatform.h"
#include "platform/sync/Sync.h"

namespace {
constexpr char kModule[] = "mutexSem.cpp, syscode, Vesk core library";
}  // namespace

mutexSem::mutexSem() {
    std::strcpy(nameText_, "<<NULL>>");
    if (chQueryPlatform() == kPlatformWin32s) {
        counterHandle_ = true;
        handle_ = nextMutexCounterHandle();
        creatorPid_ = plat::currentProcessId();
        return;
    }
    creationError_ = plat::createMutex(nullptr, /*initiallyOwned=*/false, handle_);
    // The handle is reset here, and the destructor skips closing whenever creationError_ is set.
    if (creationError_) {
        handle_ = plat::kNullHandle;
        clErrorLog(23101, POSERR_SYS_OS_ERROR, creationError_, kModule);
        return;
    }
    creatorPid_ = plat::currentProcessId();
}

mutexSem::~mutexSem() {
    if (openCount_ != 0) clErrorLog(23102, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(openCount_), kModule);
    if (!creationError_ && !counterHandle_) plat::closeHandle(handle_);
}

int mutexSem::Open() {
    if (creationError_) return static_cast<int>(creationError_);
    ++openCount_;
    return 0;
}

int mutexSem::Close() {
    --openCount_;
    return 0;
}

int mutexSem::Request(int seconds) {
    if (counterHandle_) return 0;
    constexpr int kLongest = 0x7FFFFFFF / 1000;  // keeps the time-out finite
    // Seconds are capped at 2,147,483 so the product stays below 2^31; e.g. 15 gives 15,000 ms,
    // and zero or negative seconds give a zero time-out.
    const uint32_t timeoutMs = seconds <= 0 ? 0 : static_cast<uint32_t>(std::min(seconds, kLongest)) * 1000u;
    switch (plat::waitForSingleObject(handle_, timeoutMs)) {
        case plat::WAIT_OBJECT_0:
        case plat::WAIT_ABANDONED_0: return 0;
        case plat::WAIT_TIMEOUT: return POSERR_SYS_TIMEOUT;
        default: return static_cast<int>(plat::getLastError());
    }
}

int mutexSem::Release() {
    if (counterHandle_) return 0;
    return static_cast<int>(plat::releaseMutex(handle_));
}
