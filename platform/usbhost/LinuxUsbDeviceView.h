// What the kernel keeps of one USB device, for the Linux USB backend (LinuxUsbBackend.h): its udev device
// and its raw "descriptors" file, held to its bounds.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/usbhost/UdevPtr.h"

namespace plat::linuxusb {

struct LinuxUsbDeviceView {
    UdevPtr<udev_device> device;
    std::vector<uint8_t> descriptors;

    const uint8_t* deviceDescriptor() const { return descriptors.data(); }
    // The first configuration: its bytes, wTotalLength held to what there is; empty when malformed.
    std::vector<uint8_t> configuration() const;
    bool isHub() const;
};

}  // namespace plat::linuxusb
