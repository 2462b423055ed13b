/*
 * Creates an unnamed manual-reset event that starts unset; on the Windows 3.1 platform it takes a
 * counter handle instead, and Post, Reset and Wait answer 0 at once. A creation failure is logged
 * as 23001, and users left at destruction as 23003.
 */
#include "core/os/eventSem.h"

#include "core/os/SemCounterHandles.h"
#include "core/os/caFunctions.h"
#include "platform/sync/Sync.h"

namespace {
constexpr char kModule[] = "eventSem.cpp, syscode, Vesk core library";
}  // namespace

eventSem::eventSem() : SemObject("<<NONE>>", nextEventCounterHandle) {
    if (counterHandle()) return;
    plat::Handle handle = plat::kNullHandle;
    const uint32_t error = plat::createEvent(nullptr, /*manualReset=*/true, /*initiallySet=*/false, handle);
    Created(error, handle, 23001, kModule);
}

eventSem::~eventSem() {
    Destroy(23003, kModule);
}

int eventSem::Post() {
    return counterHandle() ? 0 : caEventSemPost(handle());
}
int eventSem::Reset() {
    return counterHandle() ? 0 : caEventSemReset(handle());
}
int eventSem::Wait(uint32_t timeoutMs) {
    return counterHandle() ? 0 : caEventSemWait(handle(), timeoutMs);
}
