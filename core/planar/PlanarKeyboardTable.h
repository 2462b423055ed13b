// The planar devices by the keyboard the keyboard driver reports (its id and variant word): the
// keyboard's PDEV class at address 0x81 and its magnetic-stripe reader's at 0x82. Requested and created
// class are the same; the device table names their libraries. Any other keyboard has no planar devices.
#pragma once

#include <cstdint>

struct PlanarKeyboardRow {
    uint16_t keyboardId;
    int32_t variant;  // kAnyVariant: whatever the variant word
    uint16_t keyboardClass;
    uint16_t readerClass;
};

inline constexpr int32_t kAnyVariant = -1;

// First match wins.
// clang-format off
inline constexpr PlanarKeyboardRow PlanarKeyboardTable[3] = {
    {0x87AB, 1,           15800, 10700},
    {0x87AB, kAnyVariant, 16600, 10700},
    {0x88AB, kAnyVariant, 15500, 10600},
};
// clang-format on
