// Kernel primitives: spin locks, interrupt synchronisation, DPCs, delays.
#include "platform/nt/Ke.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/base/Clock.h"
#include "platform/nt/InterruptObject.h"
#include "platform/nt/KernelState.h"
#include "platform/nt/WordLock.h"

namespace nt {

void KeInitializeSpinLock(KSPIN_LOCK* spinLock) {
    *spinLock = 0;
}

// No IRQL is raised here, so the caller always gets PASSIVE_LEVEL back to hand to the release.
void KeAcquireSpinLock(KSPIN_LOCK* spinLock, KIRQL* oldIrql) {
    detail::WordLock::acquire(*spinLock);
    if (oldIrql != nullptr) *oldIrql = PASSIVE_LEVEL;
}

// The IRQL argument is ignored because acquiring never changed it.
void KeReleaseSpinLock(KSPIN_LOCK* spinLock, KIRQL /*newIrql*/) {
    detail::WordLock::release(*spinLock);
}

BOOLEAN KeSynchronizeExecution(KINTERRUPT* interrupt, PKSYNCHRONIZE_ROUTINE routine,
                               void* synchronizeContext) {
    // The guard releases the interrupt's lock after the routine returns, and the routine's result
    // is returned unchanged.
    detail::WordLockGuard guard(*interrupt->Lock);
    return routine(synchronizeContext);
}

void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE deferredRoutine, void* deferredContext) {
    dpc->DeferredRoutine = deferredRoutine;
    dpc->DeferredContext = deferredContext;
    dpc->SystemArgument1 = nullptr;
    dpc->SystemArgument2 = nullptr;
    dpc->Inserted = 0;
    // A DPC initialised while no kernel is current gets no queue. Insert and remove then fall back
    // to the current kernel's queue at the time of the call.
    detail::KernelState* kernel = detail::KernelState::current();
    dpc->Queue = kernel != nullptr ? &kernel->dpcs() : nullptr;
}

BOOLEAN KeInsertQueueDpc(KDPC* dpc, void* systemArgument1, void* systemArgument2) {
    detail::DpcQueue* queue = dpc->Queue != nullptr ? dpc->Queue : &detail::currentKernel().dpcs();
    return queue->insert(dpc, systemArgument1, systemArgument2) ? TRUE : FALSE;
}

BOOLEAN KeRemoveQueueDpc(KDPC* dpc) {
    detail::DpcQueue* queue = dpc->Queue != nullptr ? dpc->Queue : &detail::currentKernel().dpcs();
    return queue->remove(dpc) ? TRUE : FALSE;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE /*waitMode*/, BOOLEAN /*alertable*/,
                                const LARGE_INTEGER* interval) {
    // Relative intervals only (negative, 100 ns units); rounded up to whole milliseconds of the clock.
    const LONGLONG ticks = interval->QuadPart < 0 ? -interval->QuadPart : 0;
    // A positive (absolute) interval gives ticks 0 and so no wait. Otherwise the value is rounded
    // up: 15'000 ticks (1.5 ms) give 2 ms, and a single tick gives 1 ms.
    const uint64_t ms = static_cast<uint64_t>((ticks + 9'999) / 10'000);
    const uint64_t deadline = plat::tickCount64() + ms;
    // Counted once the deadline is fixed, so a test that steps the clock on seeing the count never steps
    // it before the wait began.
    if (detail::KernelState* kernel = detail::KernelState::current()) kernel->delayBegun();
    // Sleeps in slices against the injectable clock instead of once, so a clock stepped by a test
    // ends the wait after the current slice. Each sleep lasts at least 1 ms, so a zero slice
    // cannot spin.
    while (plat::msUntil(deadline) > 0) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::max<uint64_t>(plat::waitSliceMs(deadline), 1)));
    }
    return STATUS_SUCCESS;
}

void KeStallExecutionProcessor(ULONG microseconds) {
    // Uses the real steady clock, not the injectable one, and yields on every turn. A request for
    // 80'000 µs is capped at 50 ms.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::microseconds(std::min<ULONG>(microseconds, 50'000));
    while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4) {
    // Prints the code and all four parameters to stderr, then aborts the whole process, so no
    // caller continues.
    std::fprintf(stderr, "kernel stop 0x%08X (0x%zX, 0x%zX, 0x%zX, 0x%zX)\n", static_cast<unsigned>(code),
                 static_cast<size_t>(p1), static_cast<size_t>(p2), static_cast<size_t>(p3),
                 static_cast<size_t>(p4));
    std::abort();
}

}  // namespace nt
