// One request on its way through a driver: the IRP, its system buffer, the caller's output buffer and
// how the caller learns the outcome (waiting in the issuing call, or a completion callback).
//
// METHOD_BUFFERED: the system buffer holds max(input, output) bytes, the input copied in and the rest
// zero; when the request completes with a status that is not an error, IoStatus.Information bytes (at
// most the output length) go back to the caller's output buffer, and nothing else does.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/nt/IoCompletion.h"
#include "platform/nt/IoObjects.h"
#include "platform/nt/NtStatus.h"

namespace nt::detail {

class File;

class IoRequest {
  public:
    IoRequest(File& file, UCHAR majorFunction);
    IoRequest(const IoRequest&) = delete;
    IoRequest& operator=(const IoRequest&) = delete;

    IRP* irp() { return &irp_; }
    File& file() const { return file_; }

    void setDeviceControl(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength);
    void setCompletion(IoCompletion completion) { completion_ = std::move(completion); }
    bool hasCompletion() const { return static_cast<bool>(completion_); }

    // IoCompleteRequest: copies back, then wakes the issuing call or runs the callback.
    void complete();
    // The issuing call, after the dispatch routine returned: true when the request is complete (at
    // once, or, for a call without callback, after waiting for it); false when it stays pending and the
    // callback will report it.
    bool dispatched(bool hasCallback);
    bool completed() const;
    NTSTATUS status() const;
    ULONG bytesReturned() const;

  private:
    File& file_;
    IRP irp_{};
    std::vector<uint8_t> systemBuffer_;
    void* userOut_ = nullptr;
    ULONG userOutLength_ = 0;
    IoCompletion completion_;

    mutable std::mutex mu_;
    std::condition_variable done_;
    bool completed_ = false;
    bool pendingReturned_ = false;
    NTSTATUS status_ = STATUS_PENDING;
    ULONG bytesReturned_ = 0;
};

}  // namespace nt::detail
