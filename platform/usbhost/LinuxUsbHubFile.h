// An open hub "USBHUB#<kernel name>" of the Linux USB backend (LinuxUsbBackend.h): the hub driver's
// requests of contracts/UsbRequests.h answered from what the kernel keeps of the hub and of the device on
// each of its ports: node and connection information, descriptors, a child hub's name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/device/DeviceFile.h"

namespace plat::linuxusb {

class LinuxUsb;

class LinuxUsbHubFile final : public DeviceFile {
  public:
    LinuxUsbHubFile(std::shared_ptr<LinuxUsb> usb, std::string sysname)
        : usb_(std::move(usb)), sysname_(std::move(sysname)) {}
    void ioctl(std::shared_ptr<DeviceRequest> request) override;

  private:
    uint32_t answer(DeviceRequest& request, uint32_t& returned);
    const std::shared_ptr<LinuxUsb> usb_;
    const std::string sysname_;
};

}  // namespace plat::linuxusb
