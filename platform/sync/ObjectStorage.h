// Where a sync object's state lives: in a named object's shared memory, or on the heap for an unnamed
// object, which only its own process reaches. The same code runs on both.
#pragma once

#include <memory>

#include "platform/shm/NamedSegment.h"

namespace plat {

template <class State>
class ObjectStorage {
  public:
    ObjectStorage() = default;
    explicit ObjectStorage(std::unique_ptr<NamedSegment> segment)
        : segment_(std::move(segment)), state_(reinterpret_cast<State*>(segment_->payload().data())) {}

    static ObjectStorage local() {
        ObjectStorage storage;
        storage.local_ = std::make_unique<State>();
        storage.state_ = storage.local_.get();
        return storage;
    }

    State& operator*() const { return *state_; }
    State* operator->() const { return state_; }
    bool shared() const { return segment_ != nullptr; }
    // Handed over by another process, which may cut the memory short under us.
    bool foreign() const { return segment_ && segment_->foreign(); }
    // The descriptor of a named or handed-over object's shared memory; -1 for an unnamed one.
    int descriptor() const { return segment_ ? segment_->fd() : -1; }
    // The handle that held a named object is closed.
    void release() {
        if (segment_) segment_->release();
    }

  private:
    std::unique_ptr<State> local_;
    std::unique_ptr<NamedSegment> segment_;
    State* state_ = nullptr;
};

}  // namespace plat
