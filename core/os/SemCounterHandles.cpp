/*
 * Two separate atomic counters; each call answers the counter's previous value, so handles start
 * at 0.
 */
#include "core/os/SemCounterHandles.h"

#include <atomic>

namespace {
std::atomic<uint32_t> gEvents{0};
std::atomic<uint32_t> gMutexes{0};
}  // namespace

uint32_t nextEventCounterHandle() {
    return gEvents.fetch_add(1);
}
uint32_t nextMutexCounterHandle() {
    return gMutexes.fetch_add(1);
}
