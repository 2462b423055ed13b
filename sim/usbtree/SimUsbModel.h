// What one kind of simulated USB device is: its identity and strings, whether it is a hub (and how many
// ports it has), and its interfaces, each with the string that names its HID usage and, for a HID
// interface, the sizes of the vendor-page value it reads and writes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sim {

struct SimUsbInterfaceModel {
    std::string_view string;  // the interface string ("Usage Page=FF45 Usage=4A00"); empty: none
    uint16_t usagePage = 0;   // the HID top-level collection; 0: not a HID interface
    uint16_t usage = 0;
    uint8_t inputBytes = 0;   // the value array usage + 2 brings in
    uint8_t outputBytes = 0;  // the value array usage + 1 takes out
};

struct SimUsbModel {
    std::string_view kind;  // as the terminal description names it
    uint16_t vendorId;      // 0: the maker's
    uint16_t productId;
    uint16_t bcdDevice;
    std::string_view manufacturer;  // empty: no string
    std::string_view product;
    std::string_view serialPrefix;  // the serial of the n-th device of the kind: prefix and n
    bool lowSpeed;
    uint8_t ports;  // a hub's ports; 0 for a device
    std::array<SimUsbInterfaceModel, 4> interfaces;
};

}  // namespace sim
