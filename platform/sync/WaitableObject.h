// What the waits of Sync.h can wait for: events, semaphores, mutexes and threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/base/Handle.h"

namespace plat {

class WaitableObject : public KernelObject {
  public:
    // Takes the object when it is signalled, without blocking: WAIT_OBJECT_0, WAIT_ABANDONED_0,
    // WAIT_TIMEOUT when it is not signalled, or WAIT_FAILED with the last error set.
    virtual uint32_t tryAcquire() = 0;
    // Blocks on the object's own primitive for at most `sliceMs` real milliseconds, then answers as
    // tryAcquire. May return WAIT_TIMEOUT early (a wake that someone else won, a signal).
    virtual uint32_t acquireWithin(uint64_t sliceMs) = 0;
    // The number of wait-any callers registered on the object; while it is not 0 every signal of the
    // object bumps the wake word (WakeWord.h).
    virtual std::atomic<uint32_t>& multiWaiters() = 0;
    // True when the object can become signalled without anyone bumping the wake word: a named mutex
    // whose owner process dies. A wait-any that holds one re-tests now and then.
    virtual bool signalledFromOutside() const { return false; }
    // True when another process can signal the object (a named or handed-over one): a wait-any that holds
    // one sleeps on the namespace's wake word, else on the process's own.
    virtual bool shared() const { return false; }
};

}  // namespace plat
