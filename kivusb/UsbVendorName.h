// One row of the USB library's vendor table (kivusb/UsbVendorTable.h): a USB vendor id and its name.
#pragma once

#include <cstdint>

struct UsbVendorName {
    uint16_t id;
    const char* name;
};
