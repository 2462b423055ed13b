// The kernel's side of a loaded driver: the driver object, its devices (owned here until
// IoDeleteDevice) and its driver object extensions.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/nt/DeviceState.h"
#include "platform/nt/IoObjects.h"

namespace nt::detail {

class KernelState;

class DriverState {
  public:
    DriverState(KernelState& kernel, std::u16string name);
    ~DriverState();
    DriverState(const DriverState&) = delete;
    DriverState& operator=(const DriverState&) = delete;

    KernelState& kernel() const { return kernel_; }
    DRIVER_OBJECT* object() { return &object_; }
    const std::u16string& name() const { return name_; }

    DeviceState* addDevice(std::u16string deviceName);
    // Unlinks the device from the driver object's list and destroys it.
    void removeDevice(DeviceState* device);
    bool hasDevices() const;
    // True when a file is open on one of the driver's devices.
    bool hasOpenFiles() const;

    // Driver object extensions, pool blocks freed with the driver.
    void* extension(const void* clientId) const;
    bool addExtension(const void* clientId, void* block);

  private:
    struct Extension {
        const void* clientId;
        void* block;
    };

    KernelState& kernel_;
    std::u16string name_;
    DRIVER_OBJECT object_{};
    mutable std::mutex mu_;
    std::vector<std::unique_ptr<DeviceState>> devices_;
    std::vector<Extension> extensions_;
};

}  // namespace nt::detail
