#include "core/os/GlobalLock.h"

#include <new>

#include "platform/sync/Sync.h"

namespace {

// Made once, race-free, on first use (a thread-safe static), and never destroyed: threads that run
// while the process exits may still post or trace.
plat::CriticalSection& globalSection() {
    alignas(plat::CriticalSection) static unsigned char storage[sizeof(plat::CriticalSection)];
    static plat::CriticalSection* section = new (storage) plat::CriticalSection;
    return *section;
}

}  // namespace

void EnterGlobalLock() {
    globalSection().enter();
}
void LeaveGlobalLock() {
    globalSection().leave();
}
