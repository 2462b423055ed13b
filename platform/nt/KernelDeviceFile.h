// One file of the kernel layer as the device namespace holds it (KernelDeviceBackend).
//
// A request goes to Kernel::deviceIoControl with the request's own buffers and a completion that holds
// the request, so its output stays valid however late the driver completes it. A final status at once
// completes the request before ioctl returns; STATUS_PENDING leaves it to the completion. Either way the
// caller is told 0 and the bytes the driver returned when the driver did not fail the request at the
// I/O level (its status word travels in the buffer), else the status's Windows error; a cancelled
// request reads ERROR_OPERATION_ABORTED.
//
// cancel asks the kernel to cancel the file's outstanding requests (the kernel cancels per file; the
// namespace only ever cancels all of a file's requests). close closes the kernel file, which cancels
// what is left and waits for it; requests cancelled by the close itself are left for the namespace to
// end with its own error (ERROR_OPERATION_ABORTED on a handle close, ERROR_DEVICE_NOT_CONNECTED when the
// name was unregistered).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/device/DeviceFile.h"
#include "platform/nt/Kernel.h"

namespace nt {

class KernelDeviceFile final : public plat::DeviceFile {
  public:
    // `kernel` is borrowed and outlives the file; `file` is open.
    KernelDeviceFile(Kernel& kernel, FileRef file);
    ~KernelDeviceFile() override;
    KernelDeviceFile(const KernelDeviceFile&) = delete;
    KernelDeviceFile& operator=(const KernelDeviceFile&) = delete;

    void ioctl(std::shared_ptr<plat::DeviceRequest> request) override;
    void cancel(const std::shared_ptr<plat::DeviceRequest>& request) override;
    uint32_t close() override;

  private:
    Kernel& kernel_;
    FileRef file_;
    // Set once close began; read by completions, which may outlive nothing of this object but the flag.
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace nt
