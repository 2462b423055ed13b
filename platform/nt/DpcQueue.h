// The kernel's DPC queue. DPCs run one at a time in the order they were queued: on the queue's own
// thread, or, for a kernel made with manual DPCs, only when a test calls runPending() (so a test
// decides exactly when deferred work happens, as it does for interrupts).
//
// A DPC that an interrupt's service routine queues runs on the interrupt's own thread once the routine
// has returned (runAfterInterrupt), as a processor drains its DPC queue when it leaves the interrupt:
// the queue's thread is not woken for it, so the interrupt's news reaches the DPC without a hand-over
// between threads. While the queue's thread runs a DPC, the others wait for it there.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/nt/IoObjects.h"

namespace nt::detail {

class KernelState;

class DpcQueue {
  public:
    DpcQueue(KernelState& kernel, bool manual);
    ~DpcQueue();
    DpcQueue(const DpcQueue&) = delete;
    DpcQueue& operator=(const DpcQueue&) = delete;

    // False when the DPC is queued already (nothing changes then).
    bool insert(KDPC* dpc, void* argument1, void* argument2);
    // True when it was queued and is not any more.
    bool remove(KDPC* dpc);
    // Waits until `dpc` is neither queued nor running (not from inside a DPC).
    void flush(KDPC* dpc);

    // Manual queues: runs every queued DPC, including those queued meanwhile, in the caller's thread;
    // returns how many ran. A threaded queue answers 0.
    size_t runPending();
    // Marks this thread as running an interrupt's service routine for its lifetime: DPCs queued
    // meanwhile wait for runAfterInterrupt instead of waking the queue's thread.
    class InterruptScope {
      public:
        InterruptScope();
        ~InterruptScope();
        InterruptScope(const InterruptScope&) = delete;
        InterruptScope& operator=(const InterruptScope&) = delete;

      private:
        bool outer_;
    };
    // Threaded queues, after an interrupt's service routine returned: runs the queued DPCs on this
    // thread while no other DPC runs, and leaves the rest to the queue's thread.
    void runAfterInterrupt();
    // Threaded queues: waits (real time, at most timeoutMs) until nothing is queued or running.
    bool waitIdle(uint32_t timeoutMs);

    void stop();

  private:
    // Takes the next DPC and runs it; `lock` held on entry and on return.
    bool runOne(std::unique_lock<std::mutex>& lock);
    void run();

    KernelState& kernel_;
    const bool manual_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<KDPC*> queue_;
    KDPC* running_ = nullptr;
    std::thread::id runningThread_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace nt::detail
