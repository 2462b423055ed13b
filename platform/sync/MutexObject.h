// A mutex: recursive, owned by a thread, possibly of another process. When its owning thread ends or its
// process dies while owning it, the next thread to get it hears WAIT_ABANDONED_0 (and owns it).
#pragma once

#include <memory>

#include "platform/sync/ObjectStorage.h"
#include "platform/sync/SyncState.h"
#include "platform/sync/WaitableObject.h"

namespace plat {

class MutexObject final : public WaitableObject, public std::enable_shared_from_this<MutexObject> {
  public:
    // Makes the pthread mutex of a fresh MutexState (robust, recursive, process-shared).
    static void initialise(MutexState& state);

    explicit MutexObject(ObjectStorage<MutexState> state) : state_(std::move(state)) {}
    ~MutexObject() override;
    uint32_t onClose() override;

    // ERROR_NOT_OWNER when the calling thread does not own it.
    uint32_t release();
    // The creating thread locked the mutex while it initialised it (initially owned): count that as
    // an acquisition of this object.
    void adoptInitialOwnership();
    // The owning thread ends owning `depth` levels: they are all given up and the next owner is told.
    void abandon(uint32_t depth);

    uint32_t tryAcquire() override;
    uint32_t acquireWithin(uint64_t sliceMs) override;
    std::atomic<uint32_t>& multiWaiters() override { return state_->multiWaiters; }
    bool shared() const override { return state_.shared(); }
    bool signalledFromOutside() const override { return state_.shared(); }

  private:
    uint32_t finishAcquire(int result);

    ObjectStorage<MutexState> state_;
};

}  // namespace plat
