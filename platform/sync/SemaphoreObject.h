// A semaphore: a count between 0 and a maximum; a successful wait takes one.
#pragma once

#include "platform/sync/ObjectStorage.h"
#include "platform/sync/SyncState.h"
#include "platform/sync/WaitableObject.h"

namespace plat {

class SemaphoreObject final : public WaitableObject {
  public:
    explicit SemaphoreObject(ObjectStorage<SemaphoreState> state) : state_(std::move(state)) {}
    uint32_t onClose() override;

    // ERROR_INVALID_PARAMETER for count <= 0, ERROR_TOO_MANY_POSTS past the maximum (nothing changes).
    uint32_t release(int32_t count, int32_t* previous);

    uint32_t tryAcquire() override;
    uint32_t acquireWithin(uint64_t sliceMs) override;
    std::atomic<uint32_t>& multiWaiters() override { return state_->multiWaiters; }
    bool shared() const override { return state_.shared(); }
    const ObjectStorage<SemaphoreState>& storage() const { return state_; }

  private:
    ObjectStorage<SemaphoreState> state_;
};

}  // namespace plat
