/*
 * Carries one request from the issuing call through a driver's dispatch routine to its completion.
 * The constructor fills the IRP's stack location from the file, and setDeviceControl stages a
 * buffered system buffer. When the driver completes the request, complete() copies the output back
 * and records the outcome under the mutex. It then either wakes the issuer blocked in dispatched()
 * or passes the outcome to the callback. dispatched() decides which of these happens.
 */
#include "platform/nt/IoRequest.h"

#include <algorithm>
#include <cstring>

#include "platform/nt/File.h"

namespace nt::detail {

IoRequest::IoRequest(File& file, UCHAR majorFunction) : file_(file) {
    // Links the IRP back to this object, so code holding only the IRP pointer can reach its
    // request.
    irp_.Request = this;
    irp_.RequestorMode = UserMode;
    irp_.IoStatus.Status = STATUS_SUCCESS;
    irp_.StackLocation.MajorFunction = majorFunction;
    irp_.StackLocation.FileObject = file.object();
    irp_.StackLocation.DeviceObject = file.object()->DeviceObject;
}

void IoRequest::setDeviceControl(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength) {
    // Sized to the larger length and zero-filled. For example, input 4 and output 16 give 16
    // bytes: 4 are copied in and 12 stay zero.
    systemBuffer_.assign(std::max(inLength, outLength), 0);
    if (inLength > 0) std::memcpy(systemBuffer_.data(), in, inLength);
    userOut_ = out;
    userOutLength_ = outLength;
    irp_.AssociatedIrp.SystemBuffer = systemBuffer_.empty() ? nullptr : systemBuffer_.data();
    irp_.UserBuffer = out;
    auto& parameters = irp_.StackLocation.Parameters.DeviceIoControl;
    parameters.IoControlCode = code;
    parameters.InputBufferLength = inLength;
    parameters.OutputBufferLength = outLength;
}

void IoRequest::complete() {
    const NTSTATUS status = irp_.IoStatus.Status;
    ULONG bytes = 0;
    // An error status copies nothing back. A success or warning copies at most the output length,
    // even when the driver reports more in Information.
    if (!NT_ERROR(status) && userOut_ != nullptr) {
        bytes = static_cast<ULONG>(std::min<ULONG_PTR>(irp_.IoStatus.Information, userOutLength_));
        if (bytes > 0) std::memcpy(userOut_, systemBuffer_.data(), bytes);
    }
    IoCompletion callback;
    {
        std::lock_guard lock(mu_);
        completed_ = true;
        status_ = status;
        bytesReturned_ = bytes;
        // The callback is taken only if dispatched() already marked the request pending; otherwise
        // the issuer reads the result itself and the callback is never called.
        if (pendingReturned_) callback = std::move(completion_);
    }
    done_.notify_all();
    // Called after the lock is released, so the callback never runs with mu_ held.
    if (callback) callback(status, bytes);
    // Last: the file may drop the last reference to this request.
    file_.requestDone(this);
}

bool IoRequest::dispatched(bool hasCallback) {
    std::unique_lock lock(mu_);
    if (completed_) return true;
    if (hasCallback) {
        pendingReturned_ = true;
        irp_.PendingReturned = TRUE;
        return false;
    }
    // Blocks the issuing thread until complete() runs in another context.
    done_.wait(lock, [this] { return completed_; });
    return true;
}

bool IoRequest::completed() const {
    std::lock_guard lock(mu_);
    return completed_;
}

NTSTATUS IoRequest::status() const {
    std::lock_guard lock(mu_);
    return status_;
}

ULONG IoRequest::bytesReturned() const {
    std::lock_guard lock(mu_);
    return bytesReturned_;
}

}  // namespace nt::detail
