// Executive services: pool memory and fast mutexes.
#pragma once

#include "platform/nt/IoObjects.h"

namespace nt {

// Pool memory, aligned for any type, not zeroed. Null when the pool fails (the kernel can be told to
// fail allocations: Kernel::failPoolAllocations).
void* ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
void* ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes);
void ExFreePool(void* block);

void ExInitializeFastMutex(FAST_MUTEX* mutex);
void ExAcquireFastMutex(FAST_MUTEX* mutex);
void ExReleaseFastMutex(FAST_MUTEX* mutex);

}  // namespace nt
