// The machine's USB devices through one udev context, for the Linux USB backend (LinuxUsbBackend.h). The
// context serves one thread at a time: every caller holds lock() while it uses the context and what it
// gave.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usbhost/LinuxUsbDeviceView.h"
#include "platform/usbhost/UdevPtr.h"

namespace plat::linuxusb {

class LinuxUsbHost {
  public:
    // Reaches udev; false when it cannot.
    bool open();

    // The root hubs' kernel names, by bus number.
    std::vector<std::string> rootHubs();

    // The device of that kernel name with its descriptors, or nothing when it is not there (or its
    // descriptors are not those of a device).
    bool view(const std::string& sysname, LinuxUsbDeviceView& out);

    // The text of string descriptor `index` of a device: the attribute the kernel keeps for the field that
    // names it. False when no field names it.
    bool string(const LinuxUsbDeviceView& d, uint8_t index, std::string& out);

    std::mutex& lock() { return lock_; }

  private:
    std::mutex lock_;
    UdevPtr<udev> udev_;
};

}  // namespace plat::linuxusb
