// The state of the sync objects, as it lies in a named object's shared memory (or on the heap for an
// unnamed one). Every process maps the same layout: a change here must change kSegmentMagic
// (platform/shm/SegmentHeader.h).
//
// Events and semaphores are bare atomic words that waiters block on with futexes: no lock and no
// condition variable, so a process killed in the middle of a wait or a post leaves nothing half-done
// behind (a process-shared condition variable may keep a dead waiter's reference for ever and then hang
// its signallers). `waiters` counts the blocked single-object waiters, so that a post wakes only when
// someone sleeps; `multiWaiters` counts the wait-any callers registered on the object (see WakeWord.h).
// A counter of a process that died in a wait stays too high, which costs spare wakes, nothing else.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace plat {

struct EventState {
    std::atomic<uint32_t> signalled;  // 0 or 1
    std::atomic<uint32_t> waiters;
    std::atomic<uint32_t> multiWaiters;
    uint32_t manualReset;
};

struct SemaphoreState {
    std::atomic<uint32_t> count;  // 0 .. maximum
    std::atomic<uint32_t> waiters;
    std::atomic<uint32_t> multiWaiters;
    uint32_t maximum;
};

// The mutex is a robust, recursive, process-shared pthread mutex, held for as long as a thread owns it:
// the kernel reports a dead owner's process (EOWNERDEAD). `abandoned` reports a thread that ended owning
// it (see OwnedMutexes.h).
struct MutexState {
    pthread_mutex_t mutex;
    std::atomic<uint32_t> abandoned;
    std::atomic<uint32_t> multiWaiters;
};

}  // namespace plat
