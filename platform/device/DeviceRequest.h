// One I/O control request as a backend sees it, and the system's record of it while it runs.
//
// The request owns its buffers: input() is a copy of the caller's input bytes, output() the output
// room the caller gave, zero-filled. The backend answers by writing output() and calling complete()
// once, at once inside DeviceFile::ioctl or later from any thread; only the first completion counts
// (a request the system already ended, because its file was closed or its device went away, ignores
// the backend's late answer). On completion the first `information` bytes of output() go to the
// caller's buffer, the caller's event is set and a caller waiting for the request wakes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/base/Handle.h"

namespace plat {

class DeviceRequest {
  public:
    DeviceRequest(uint32_t code, std::span<const uint8_t> input, uint32_t outLen);
    DeviceRequest(const DeviceRequest&) = delete;
    DeviceRequest& operator=(const DeviceRequest&) = delete;

    uint32_t code() const { return code_; }
    std::span<const uint8_t> input() const { return input_; }
    std::span<uint8_t> output() { return output_; }

    // Ends the request with `error` (0 for success) and the device's count of returned bytes: that many
    // output bytes go back to the caller, at most the output's size (none for a failed request); the
    // caller is told the count itself. False when the request had ended already.
    bool complete(uint32_t error, uint32_t information = 0);
    bool isComplete() const;
    // The device keeps the request to answer it later: the caller of an overlapped request learns that
    // it is pending (ERROR_IO_PENDING), also when the answer comes before the caller has looked, as a
    // driver that returned pending is never taken for one that answered at once.
    void markPending();
    bool pended() const;

    // ---- the system's side ----

    // Where the output goes and what to signal on completion; set before the backend sees the request.
    void setCaller(void* out, Handle event, std::shared_ptr<void> buffersOwner);
    // Drops the caller's output buffer: after the file is closed nothing reaches it any more.
    void forgetCaller();
    // Blocks until the request has completed and its event was set.
    void wait();
    // {error, information} once complete.
    uint32_t error() const;
    uint32_t information() const;

  private:
    const uint32_t code_;
    const std::vector<uint8_t> input_;
    std::vector<uint8_t> output_;

    mutable std::mutex lock_;
    std::condition_variable done_;
    bool complete_ = false;
    bool signalled_ = false;  // the caller's event is set: waiters may go
    bool pended_ = false;
    uint32_t error_ = 0;
    uint32_t information_ = 0;
    void* callerOut_ = nullptr;
    Handle event_ = kNullHandle;
    std::shared_ptr<void> buffersOwner_;
};

}  // namespace plat
