// The kernel's side of a device object: the object itself (what the driver gets), its name, extension,
// StartIo queue and DPC routine, and how many files are open on it.
#pragma once

#include <atomic>
#include <string>

#include "platform/nt/DeviceQueue.h"
#include "platform/nt/IoObjects.h"

namespace nt::detail {

class KernelState;

class DeviceState {
  public:
    DeviceState(KernelState& kernel, DRIVER_OBJECT* driver, std::u16string name);
    DeviceState(const DeviceState&) = delete;
    DeviceState& operator=(const DeviceState&) = delete;

    KernelState& kernel() const { return kernel_; }
    const std::u16string& name() const { return name_; }
    DEVICE_OBJECT* object() { return &object_; }
    DeviceQueue& queue() { return queue_; }

    PIO_DPC_ROUTINE dpcRoutine = nullptr;
    std::atomic<unsigned> openFiles{0};

  private:
    KernelState& kernel_;
    const std::u16string name_;
    DEVICE_OBJECT object_{};
    DeviceQueue queue_;
};

}  // namespace nt::detail
