// The kernel layer's devices in the device namespace: registered under a user-mode name its drivers'
// symbolic links expose ("KIVDCS" for "\DosDevices\KIVDCS"), a KernelDeviceBackend opens the device
// through the kernel (IRP_MJ_CREATE) and hands the namespace a KernelDeviceFile for it. So the channel
// layer's createFile("\\.\KIVDCS") reaches the real driver code, in-process (tests, kivsim itself).
//
// Open errors: the kernel's status as a Windows error (platform/nt/StatusError.h): no link reaching a
// device gives ERROR_FILE_NOT_FOUND, a second open of an exclusive device ERROR_ACCESS_DENIED, a
// driver that fails its create that status's error. Sharing was decided by the namespace already.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/device/DeviceBackend.h"

namespace nt {

class Kernel;

class KernelDeviceBackend final : public plat::DeviceBackend {
  public:
    // `kernel` is borrowed: it must outlive every file opened here. Unregister the backend's names
    // (which closes their files towards the kernel) before the kernel goes; ScopedKernelDevices does.
    explicit KernelDeviceBackend(Kernel& kernel) : kernel_(kernel) {}

    uint32_t open(const plat::DeviceOpen& request, std::unique_ptr<plat::DeviceFile>& file) override;

  private:
    Kernel& kernel_;
};

}  // namespace nt
