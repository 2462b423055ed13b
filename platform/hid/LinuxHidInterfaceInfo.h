// One HID interface of the machine as udev shows it (a device of the "hidraw" subsystem): its name in the
// device namespace, its node and what the Linux HID backend (LinuxHidBackend.h) answers from udev.
#pragma once

#include <libudev.h>

#include <cstdint>
#include <string>

namespace plat::linuxhid {

struct LinuxHidInterfaceInfo {
    std::string name;     // in the device namespace
    std::string devnode;  // /dev/hidrawN
    uint16_t version = 0;
    std::string uniq;  // the HID device's serial as udev has it, for kernels without HIDIOCGRAWUNIQ

    // What udev tells of the hidraw device into `out`; false when it has no node or its HID device's
    // name would not make a namespace name.
    static bool describe(udev_device* hidraw, LinuxHidInterfaceInfo& out);
};

}  // namespace plat::linuxhid
