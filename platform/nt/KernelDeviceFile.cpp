/*
 * Adapts one open kernel file to the namespace's file interface. ioctl forwards a request's
 * buffers to deviceIoControl and completes the request either immediately or from the kernel's
 * callback. cancel cancels every outstanding request of the file, and close ends the file once,
 * including from the destructor.
 */
#include "platform/nt/KernelDeviceFile.h"

#include "platform/device/DeviceRequest.h"
#include "platform/nt/StatusError.h"

namespace nt {

KernelDeviceFile::KernelDeviceFile(Kernel& kernel, FileRef file) : kernel_(kernel), file_(std::move(file)) {}

KernelDeviceFile::~KernelDeviceFile() {
    if (file_) close();
}

void KernelDeviceFile::ioctl(std::shared_ptr<plat::DeviceRequest> request) {
    const std::span<const uint8_t> in = request->input();
    const std::span<uint8_t> out = request->output();
    ULONG bytes = 0;
    // Shares closing_ with this file, so a cancellation caused by close() is swallowed instead of
    // completing the request. The capture keeps the request alive until then.
    auto completion = [request, closing = closing_](NTSTATUS status, ULONG returned) {
        if (status == STATUS_CANCELLED && closing->load()) return;
        request->complete(win32Error(status), returned);
    };
    const NTSTATUS status =
        kernel_.deviceIoControl(file_, request->code(), in.data(), static_cast<ULONG>(in.size()), out.data(),
                                static_cast<ULONG>(out.size()), &bytes, std::move(completion));
    // Exactly one path completes the request: this immediate status, or the callback after
    // STATUS_PENDING.
    if (status != STATUS_PENDING) request->complete(win32Error(status), bytes);
}

void KernelDeviceFile::cancel(const std::shared_ptr<plat::DeviceRequest>& request) {
    if (!request->isComplete()) kernel_.cancelIo(file_);
}

uint32_t KernelDeviceFile::close() {
    closing_->store(true);
    const NTSTATUS status = kernel_.close(file_);
    file_.reset();
    return win32Error(status);
}

}  // namespace nt
