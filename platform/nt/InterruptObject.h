// What IoConnectInterrupt makes: a service routine bound to a line of the machine and the
// spin lock it runs under. The kernel owns it until IoDisconnectInterrupt (or the kernel's end).
#pragma once

#include "platform/nt/IoObjects.h"
#include "platform/nt/MachineBus.h"

namespace nt {

namespace detail {
class KernelState;
}

struct KINTERRUPT {
    detail::KernelState* Kernel = nullptr;
    BusInterruptLine* Line = nullptr;
    // The lock the routine runs under: the driver's shared lock, or OwnLock.
    KSPIN_LOCK* Lock = nullptr;
    KSPIN_LOCK OwnLock = 0;
    PKSERVICE_ROUTINE ServiceRoutine = nullptr;
    void* ServiceContext = nullptr;
    ULONG Vector = 0;
};

}  // namespace nt
