// Executive services: pool and fast mutexes.
#include "platform/nt/Ex.h"

#include "platform/nt/Ke.h"
#include "platform/nt/KernelState.h"
#include "platform/nt/WordLock.h"

namespace nt {

namespace {

// Bug check code of a pool block freed that the pool never gave out.
constexpr ULONG kBadPoolFree = 0x000000C2;

}  // namespace

void* ExAllocatePoolWithTag(POOL_TYPE /*poolType*/, SIZE_T numberOfBytes, ULONG tag) {
    return detail::currentKernel().pool().allocate(numberOfBytes, tag, false);
}

void* ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes) {
    return ExAllocatePoolWithTag(poolType, numberOfBytes, poolTag("None"));
}

void ExFreePool(void* block) {
    if (block == nullptr) return;
    if (!detail::currentKernel().pool().free(block)) {
        KeBugCheckEx(kBadPoolFree, reinterpret_cast<ULONG_PTR>(block), 0, 0, 0);
    }
}

void ExInitializeFastMutex(FAST_MUTEX* mutex) {
    mutex->Word = 0;
}

void ExAcquireFastMutex(FAST_MUTEX* mutex) {
    detail::WordLock::acquire(mutex->Word);
}

void ExReleaseFastMutex(FAST_MUTEX* mutex) {
    detail::WordLock::release(mutex->Word);
}

}  // namespace nt
