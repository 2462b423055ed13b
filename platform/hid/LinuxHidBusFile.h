// An open bus device "KIVHIDBUS" of the Linux HID backend (LinuxHidBackend.h): its requests go to the bus
// (LinuxHidBus), which it keeps alive while open.
#pragma once

#include <memory>

#include "platform/device/DeviceFile.h"

namespace plat::linuxhid {

class LinuxHidBus;

class LinuxHidBusFile final : public DeviceFile {
  public:
    explicit LinuxHidBusFile(std::shared_ptr<LinuxHidBus> bus) : bus_(std::move(bus)) {}
    void ioctl(std::shared_ptr<DeviceRequest> request) override;
    void cancel(const std::shared_ptr<DeviceRequest>& request) override;

  private:
    const std::shared_ptr<LinuxHidBus> bus_;
};

}  // namespace plat::linuxhid
