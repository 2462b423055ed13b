// An event: manual-reset (stays set until reset) or auto-reset (a successful wait resets it).
#pragma once

#include "platform/sync/ObjectStorage.h"
#include "platform/sync/SyncState.h"
#include "platform/sync/WaitableObject.h"

namespace plat {

class EventObject final : public WaitableObject {
  public:
    explicit EventObject(ObjectStorage<EventState> state) : state_(std::move(state)) {}
    uint32_t onClose() override;

    void set();
    void reset();

    uint32_t tryAcquire() override;
    uint32_t acquireWithin(uint64_t sliceMs) override;
    std::atomic<uint32_t>& multiWaiters() override { return state_->multiWaiters; }
    bool shared() const override { return state_.shared(); }

  private:
    ObjectStorage<EventState> state_;
};

}  // namespace plat
