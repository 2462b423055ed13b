// A worker thread with a queue of work items (CStrategy), run one at a time in the order queued. The
// owner can suspend the worker (it stops between items, never inside one), resume it with Start, and
// stop it. Every wait of the owner's thread keeps its messages flowing, since the worker may be calling
// into an object that relays to that very thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "opos/common/CStrategy.h"

namespace opos {

class CWorkerThreadContext {
  public:
    CWorkerThreadContext();
    CWorkerThreadContext(const CWorkerThreadContext&) = delete;
    CWorkerThreadContext& operator=(const CWorkerThreadContext&) = delete;
    // Stop, then ClearQueue.
    virtual ~CWorkerThreadContext();

    // Runs first on the new thread; 0 ends the thread without running the loop.
    virtual int OnThreadStart() { return 1; }
    // Runs last on the thread; its value is the thread's exit code.
    virtual int OnThreadExit() { return 0; }

    // Starts the worker (the start result; 0 when the thread cannot be made), or resumes a suspended
    // one (1). A suspend request left from while no worker ran is dropped, so the new worker runs. A
    // Start made while a Stop of the same thread waits (1) leaves a worker running once that Stop ends.
    virtual int Start();
    // Asks the worker to suspend itself between items and waits until it has.
    virtual void Suspend();
    // Ends the worker, resuming it first when it is suspended; queued items stay queued, and none of them
    // runs once the stop is asked for. A Stop made while the same thread's Stop waits returns at once
    // (and calls off a Start made in that wait before it).
    virtual void Stop();
    // Queues an item (at the front when atFront is non-zero); 0 for a null item. The worker owns it:
    // it deletes it after its last execution, or hands an item that is not auto-delete over to whoever
    // waits for its result (WaitForResult) then; it deletes every item it throws away unexecuted.
    virtual int QueueStrategy(std::unique_ptr<CStrategy> strategy, int atFront);
    // Discards and deletes every queued item.
    virtual void ClearQueue();

  protected:
    // The worker loop.
    virtual void Run();

  private:
    uint32_t threadProc();
    // Makes and starts a new worker (under the control lock); keepSuspendRequest: a request made since
    // stays for it.
    int startWorker(bool keepSuspendRequest);
    // Deletes an item after its last execution when it asks for that; else lets it go to its waiter.
    static void finish(std::unique_ptr<CStrategy> item);

    std::deque<std::unique_ptr<CStrategy>> queue_;
    int startResult_ = 0;
    plat::Handle suspended_ = plat::kNullHandle;
    plat::Handle suspendRequest_ = plat::kNullHandle;
    plat::Handle workQueued_ = plat::kNullHandle;
    plat::Handle stop_ = plat::kNullHandle;
    // The worker sleeps on this while suspended, so that a resume can never come before the sleep.
    plat::Handle resume_ = plat::kNullHandle;
    plat::Handle thread_ = plat::kNullHandle;
    plat::Handle started_ = plat::kNullHandle;
    // Set by each Start of a running worker: a Suspend waiting for the worker is over, its request called
    // off by a later start.
    plat::Handle calledOff_ = plat::kNullHandle;
    uint32_t threadId_ = 0;
    bool stopping_ = false;          // a Stop waits for the worker (under the control lock)
    bool restartAfterStop_ = false;  // a Start came while it waited
    plat::CriticalSection queueLock_;
    plat::CriticalSection controlLock_;
    // Orders the worker's taking of a suspend request against a Start calling it off.
    plat::CriticalSection suspendLock_;
};

}  // namespace opos
