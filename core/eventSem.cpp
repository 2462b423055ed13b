/*
 * Wraps one manual-reset event, created unsignalled, and counts its users through Open and Close.
 * On the platform chQueryPlatform reports as kPlatformWin32s no system event is made: the handle
 * is a number from nextEventCounterHandle, and Post, Reset and Wait return 0 at once. A failed
 * creation is logged and kept in creationError_. The destructor logs a nonzero open count and
 * closes only a handle it created.
 */
#include "core/eventSem.h"

#include <cstring>

#include "core/ErrorLog.h"
#include "core/PosStatus.h"
#include "core/SemCounterHandles.h"
#include "core/caFunctions.h"
#include "core/chQueryPlatform.h"
#include "platform/sync/Sync.h"

namespace {
constexpr char kModule[] = "eventSem.cpp, syscode, Vesk core library";
}  // namespace

eventSem::eventSem() {
    std::strcpy(nameText_, "<<NONE>>");
    if (chQueryPlatform() == kPlatformWin32s) {
        counterHandle_ = true;
        handle_ = nextEventCounterHandle();
        creatorPid_ = plat::currentProcessId();
        return;
    }
    creationError_ = plat::createEvent(nullptr, /*manualReset=*/true, /*initiallySet=*/false, handle_);
    if (creationError_) {
        handle_ = plat::kNullHandle;
        clErrorLog(23001, POSERR_SYS_OS_ERROR, creationError_, kModule);
        return;
    }
    creatorPid_ = plat::currentProcessId();
}

eventSem::~eventSem() {
    if (openCount_ != 0) clErrorLog(23003, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(openCount_), kModule);
    if (!creationError_ && !counterHandle_) plat::closeHandle(handle_);
}

int eventSem::Open() {
    // A failed creation is returned on every Open and never raises the count.
    if (creationError_) return static_cast<int>(creationError_);
    ++openCount_;
    return 0;
}

int eventSem::Close() {
    --openCount_;
    return 0;
}

int eventSem::Post() { return counterHandle_ ? 0 : caEventSemPost(handle_); }
int eventSem::Reset() { return counterHandle_ ? 0 : caEventSemReset(handle_); }
int eventSem::Wait(uint32_t timeoutMs) { return counterHandle_ ? 0 : caEventSemWait(handle_, timeoutMs); }
