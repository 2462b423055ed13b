// Addresses 0x80 and above: the address a physical device serves them from (the cash drawer at 0x54
// also answers as the alarm at 0x84) and the device class an open of them must name.
#pragma once

#include <cstdint>

struct HighAddressRow {
    uint8_t highAddress;
    uint8_t mappedAddress;
    uint8_t deviceClass;
};

// clang-format off
inline constexpr HighAddressRow HighAddressTable[10] = {
    {0x81, 0x81,  9},
    {0x82, 0x82,  5},
    {0x85, 0x85,  8},
    {0x87, 0x85, 12},
    {0xFE, 0xFE,  1},
    {0xFF, 0xFF,  1},
    {0xFD, 0xFD,  1},
    {0x83, 0x54,  6},
    {0x84, 0x54,  7},
    {0x86, 0x51, 12},
};
// clang-format on
