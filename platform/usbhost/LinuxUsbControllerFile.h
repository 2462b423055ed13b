// An open host controller "HCDn" of the Linux USB backend (LinuxUsbBackend.h): it answers the name of its
// root hub (contracts/UsbRequests.h), entering the hub's name in the namespace.
#pragma once

#include <memory>
#include <string>

#include "platform/device/DeviceFile.h"

namespace plat::linuxusb {

class LinuxUsb;

class LinuxUsbControllerFile final : public DeviceFile {
  public:
    LinuxUsbControllerFile(std::shared_ptr<LinuxUsb> usb, std::string rootHub)
        : usb_(std::move(usb)), rootHub_(std::move(rootHub)) {}
    void ioctl(std::shared_ptr<DeviceRequest> request) override;

  private:
    const std::shared_ptr<LinuxUsb> usb_;
    const std::string rootHub_;
};

}  // namespace plat::linuxusb
