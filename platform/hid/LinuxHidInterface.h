// One HID interface of the machine in the device namespace, as the Linux HID backend (LinuxHidBackend.h)
// enters it: an open reaches its /dev/hidrawN node with the access asked for (LinuxHidFile).
#pragma once

#include <memory>

#include "platform/device/DeviceBackend.h"
#include "platform/hid/LinuxHidInterfaceInfo.h"

namespace plat::linuxhid {

class LinuxHidInterface final : public DeviceBackend {
  public:
    explicit LinuxHidInterface(LinuxHidInterfaceInfo info) : info_(std::move(info)) {}

    uint32_t open(const DeviceOpen& request, std::unique_ptr<DeviceFile>& file) override;

  private:
    const LinuxHidInterfaceInfo info_;
};

}  // namespace plat::linuxhid
