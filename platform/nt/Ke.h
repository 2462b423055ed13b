// Kernel primitives: spin locks, interrupt synchronisation, DPCs and delays.
#pragma once

#include "platform/nt/IoObjects.h"
#include "platform/nt/NtStatus.h"

namespace nt {

void KeInitializeSpinLock(KSPIN_LOCK* spinLock);
void KeAcquireSpinLock(KSPIN_LOCK* spinLock, KIRQL* oldIrql);
void KeReleaseSpinLock(KSPIN_LOCK* spinLock, KIRQL newIrql);

// Runs `routine` holding the interrupt's spin lock, so it never overlaps the interrupt's service
// routine (nor another synchronised routine on the same lock). Returns the routine's result.
BOOLEAN KeSynchronizeExecution(KINTERRUPT* interrupt, PKSYNCHRONIZE_ROUTINE routine,
                               void* synchronizeContext);

void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE deferredRoutine, void* deferredContext);
// TRUE when queued now, FALSE when it was queued already (nothing changes then).
BOOLEAN KeInsertQueueDpc(KDPC* dpc, void* systemArgument1, void* systemArgument2);
// TRUE when it was queued and is not any more.
BOOLEAN KeRemoveQueueDpc(KDPC* dpc);

// Waits `interval` (100 ns units; negative: relative) on the injectable clock, so a test steps it.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable, const LARGE_INTEGER* interval);
// A short busy pause of the processor, in real microseconds (at most 50 ms are honoured).
void KeStallExecutionProcessor(ULONG microseconds);

// Stops the machine: a fault no driver may continue from.
[[noreturn]] void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4);

}  // namespace nt
