// The names of the device namespace and the backends that answer them. Names are compared without
// regard to case ("KIVKBPOS" is "kivkbpos"); one backend per name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/device/DeviceBackend.h"

namespace plat {

// 0; ERROR_ALREADY_EXISTS when the name is taken; ERROR_INVALID_NAME for an empty name or one with
// "\" or "/"; ERROR_INVALID_PARAMETER for no backend.
uint32_t registerDeviceBackend(std::string_view name, std::shared_ptr<DeviceBackend> backend);

// Takes the name away: new opens fail with ERROR_FILE_NOT_FOUND; the device's open files are closed
// towards the backend (their pending requests end with ERROR_DEVICE_NOT_CONNECTED, as later requests
// on them do) and stay handles until their owners close them. ERROR_FILE_NOT_FOUND when the name is
// not registered.
uint32_t unregisterDeviceBackend(std::string_view name);

// Registers a backend for the lifetime of the object (tests, in-process hosts).
class ScopedDeviceBackend {
  public:
    ScopedDeviceBackend(std::string_view name, std::shared_ptr<DeviceBackend> backend)
        : name_(name), result_(registerDeviceBackend(name, std::move(backend))) {}
    ~ScopedDeviceBackend() {
        if (result_ == 0) unregisterDeviceBackend(name_);
    }
    ScopedDeviceBackend(const ScopedDeviceBackend&) = delete;
    ScopedDeviceBackend& operator=(const ScopedDeviceBackend&) = delete;
    // The result of the registration.
    uint32_t result() const { return result_; }

  private:
    std::string name_;
    uint32_t result_;
};

}  // namespace plat
