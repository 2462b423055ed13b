// The Linux USB backend (LinuxUsbBackend.h) while it runs: the udev context it reads the machine's USB
// devices with (LinuxUsbHost), and the names it has entered in the device namespace: the host controllers
// "HCD0".. at the start, each hub "USBHUB#<kernel name>" when a request names it
// (LinuxUsbNameBackend).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device/DeviceBackend.h"
#include "platform/usbhost/LinuxUsbHost.h"

namespace plat::linuxusb {

class LinuxUsb : public std::enable_shared_from_this<LinuxUsb> {
  public:
    LinuxUsbHost& host() { return host_; }

    // Reaches udev and enters the host controllers and their root hubs: 0 or why not.
    uint32_t start();
    // Takes every name it entered out of the namespace.
    void stop();

    // Enters the hub's name when it is not there yet; its name.
    std::string enterHub(const std::string& sysname);

  private:
    uint32_t enter(const std::string& name, std::shared_ptr<DeviceBackend> backend);

    LinuxUsbHost host_;
    std::mutex namesLock_;
    std::vector<std::string> names_;
};

}  // namespace plat::linuxusb
