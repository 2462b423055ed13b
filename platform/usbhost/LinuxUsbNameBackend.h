// A host controller or hub name of the device namespace, as the Linux USB backend (LinuxUsbBackend.h)
// enters it: an open finds the hub of that kernel name (the controller's root hub) and gives a
// LinuxUsbControllerFile or a LinuxUsbHubFile.
#pragma once

#include <memory>
#include <string>

#include "platform/device/DeviceBackend.h"

namespace plat::linuxusb {

class LinuxUsb;

class LinuxUsbNameBackend final : public DeviceBackend {
  public:
    LinuxUsbNameBackend(std::shared_ptr<LinuxUsb> usb, std::string sysname, bool controller)
        : usb_(std::move(usb)), sysname_(std::move(sysname)), controller_(controller) {}
    uint32_t open(const DeviceOpen& request, std::unique_ptr<DeviceFile>& file) override;

  private:
    const std::shared_ptr<LinuxUsb> usb_;
    const std::string sysname_;
    const bool controller_;
};

}  // namespace plat::linuxusb
