// kivsim's devices in a client process's device namespace: registered under each name kivsim serves,
// a RemoteDeviceBackend opens the device inside kivsim (RemoteTerminal) and hands the namespace a
// RemoteDeviceFile for it. Sharing between this process's files was checked by the namespace; the
// open result is kivsim's (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, a driver's create status), or
// ERROR_DEVICE_NOT_CONNECTED when kivsim is gone.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/device/DeviceBackend.h"

namespace plat {

class RemoteTerminal;

class RemoteDeviceBackend final : public DeviceBackend {
  public:
    explicit RemoteDeviceBackend(std::shared_ptr<RemoteTerminal> terminal) : terminal_(std::move(terminal)) {}

    uint32_t open(const DeviceOpen& request, std::unique_ptr<DeviceFile>& file) override;

  private:
    const std::shared_ptr<RemoteTerminal> terminal_;
};

}  // namespace plat
