// The control device "\\.\KIVSIMCTL" (requests and records in sim/keyboard/SimControl.h): it presses
// keys on and draws cards through the terminal's keyboards, and reports what the system has told them.
// Every request is answered at once.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/device/DeviceBackend.h"
#include "sim/keyboard/PosKeyboard.h"

namespace sim {

class SimControlDevice : public plat::DeviceBackend {
  public:
    // Either keyboard may be missing; requests for it then fail with ERROR_DEVICE_NOT_CONNECTED.
    SimControlDevice(std::shared_ptr<PosKeyboard> planar, std::shared_ptr<PosKeyboard> usb);

    uint32_t open(const plat::DeviceOpen& request, std::unique_ptr<plat::DeviceFile>& file) override;

  private:
    class File;

    std::shared_ptr<PosKeyboard> planar_;
    std::shared_ptr<PosKeyboard> usb_;
};

}  // namespace sim
