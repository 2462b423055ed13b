#include "platform/device/DeviceRequest.h"

#include <algorithm>
#include <cstring>

#include "platform/sync/Sync.h"

namespace plat {

DeviceRequest::DeviceRequest(uint32_t code, std::span<const uint8_t> input, uint32_t outLen)
    : code_(code), input_(input.begin(), input.end()), output_(outLen, 0) {}

void DeviceRequest::setCaller(void* out, Handle event, std::shared_ptr<void> buffersOwner) {
    std::lock_guard guard(lock_);
    callerOut_ = out;
    event_ = event;
    buffersOwner_ = std::move(buffersOwner);
}

void DeviceRequest::forgetCaller() {
    std::shared_ptr<void> owner;
    {
        std::lock_guard guard(lock_);
        callerOut_ = nullptr;
        owner = std::move(buffersOwner_);
    }
}

bool DeviceRequest::complete(uint32_t error, uint32_t information) {
    Handle event = kNullHandle;
    std::shared_ptr<void> owner;
    {
        std::lock_guard guard(lock_);
        if (complete_) return false;
        complete_ = true;
        error_ = error;
        // A failed request returns nothing; a successful one reports the count the device gave (a VxD
        // answers its status there) but never writes past the room the caller gave.
        information_ = error ? 0 : information;
        const size_t copied = std::min<size_t>(information_, output_.size());
        if (callerOut_ && copied) std::memcpy(callerOut_, output_.data(), copied);
        callerOut_ = nullptr;
        event = event_;
        owner = std::move(buffersOwner_);
    }
    // The event is set before a waiting caller wakes: a caller that resets it after its wait must
    // not have the completion set it again behind its back.
    if (event != kNullHandle) setEvent(event);
    {
        std::lock_guard guard(lock_);
        signalled_ = true;
    }
    done_.notify_all();
    // The owner of the caller's buffers goes last: nothing touches them after this.
    return true;
}

bool DeviceRequest::isComplete() const {
    std::lock_guard guard(lock_);
    return complete_;
}

void DeviceRequest::markPending() {
    std::lock_guard guard(lock_);
    pended_ = true;
}

bool DeviceRequest::pended() const {
    std::lock_guard guard(lock_);
    return pended_;
}

void DeviceRequest::wait() {
    std::unique_lock guard(lock_);
    done_.wait(guard, [this] { return signalled_; });
}

uint32_t DeviceRequest::error() const {
    std::lock_guard guard(lock_);
    return error_;
}

uint32_t DeviceRequest::information() const {
    std::lock_guard guard(lock_);
    return information_;
}

}  // namespace plat
