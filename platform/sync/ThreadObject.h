// A thread of createThread. It runs its body on a detached pthread; its handle is signalled once the
// body has returned (and the mutexes it still owned are abandoned).
//
// Suspension: a thread that suspends itself sleeps on its suspend count until it is resumed. Another
// running thread is stopped with a real-time signal (suspendSignal()) whose handler parks the thread on
// its suspend count; suspend() returns once the thread has acknowledged, so it does not run on after
// that. As on the home platform, what the thread held when it was stopped (a lock, the allocator's lock
// in the middle of a malloc) stays held until it is resumed: suspending a thread that holds a lock the
// suspender needs is the caller's risk.
#pragma once

#include <memory>

#include "platform/sync/ThreadState.h"
#include "platform/sync/WaitableObject.h"

namespace plat {

class ThreadObject final : public WaitableObject {
  public:
    // The signal that stops a thread for suspend(); its handler is installed with the first thread.
    static int suspendSignal();

    explicit ThreadObject(std::shared_ptr<ThreadState> state) : state_(std::move(state)) {}

    // Starts the thread (parked at its start while the suspend count is not 0); returns once the thread
    // knows its id.
    uint32_t start();
    uint32_t id() const { return state_->tid.load(); }
    uint32_t exitCode() const { return state_->exitCode.load(); }
    uint32_t suspend(uint32_t& previous);
    uint32_t resume(uint32_t& previous);

    uint32_t tryAcquire() override;
    uint32_t acquireWithin(uint64_t sliceMs) override;
    std::atomic<uint32_t>& multiWaiters() override { return state_->multiWaiters; }

  private:
    std::shared_ptr<ThreadState> state_;
};

}  // namespace plat
