// The control device "\\.\KIVSIMCTL" (requests and records in sim/control/SimControl.h): it presses
// keys on and draws cards through the terminal's keyboards, and reports what the system has told them;
// it lends hands to the devices on the SIO cards' links and reports on them. Every request is answered
// at once.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/device/DeviceBackend.h"
#include "sim/drawer/PtyDrawer.h"
#include "sim/keyboard/PosKeyboard.h"
#include "sim/sio/devices/SioDeviceSet.h"

namespace sim {

class SimControlDevice : public plat::DeviceBackend {
  public:
    // Either keyboard may be missing, and so may the SIO devices; requests for them then fail with
    // ERROR_DEVICE_NOT_CONNECTED.
    SimControlDevice(std::shared_ptr<PosKeyboard> planar, std::shared_ptr<PosKeyboard> usb,
                     std::shared_ptr<sio::SioDeviceSet> sio = nullptr);

    // The serial cash drawer mapped as "COM<port>", before the device is first opened; without it its
    // requests fail with ERROR_DEVICE_NOT_CONNECTED.
    void setSerialDrawer(std::shared_ptr<PtyDrawer> drawer, uint32_t port);

    uint32_t open(const plat::DeviceOpen& request, std::unique_ptr<plat::DeviceFile>& file) override;

  private:
    class File;

    std::shared_ptr<PosKeyboard> planar_;
    std::shared_ptr<PosKeyboard> usb_;
    std::shared_ptr<sio::SioDeviceSet> sio_;
    std::shared_ptr<PtyDrawer> serialDrawer_;
    uint32_t serialDrawerPort_ = 0;
};

}  // namespace sim
