// Constant data of the communication driver: the window bytes the image functions move, and the
// configuration frames written into every window at start.
#pragma once

#include <array>
#include <cstdint>

namespace kivdcs {

struct WindowRange {
    uint16_t first;
    uint16_t length;
};

// Bytes 8-11 are never copied in either direction; byte 2047 (the control byte) is handled apart.
inline constexpr std::array<WindowRange, 8> kTransferredRanges = {{
    {0, 8},
    {12, 3},
    {15, 96},
    {111, 160},
    {271, 2},
    {273, 30},
    {303, 1743},
    {2046, 1},
}};

// Configuration frames: one per serial port of the card, from window byte 303.
inline constexpr uint16_t kFrameAreaOffset = 303;
inline constexpr std::array<std::array<uint8_t, 9>, 2> kConfigurationFrames = {{
    {0x04, 0x00, 0x11, 0x60, 0x00, 0x7A, 0x03, 0x00, 0x40},
    {0x04, 0x00, 0x22, 0x60, 0x00, 0x7A, 0x03, 0x00, 0x40},
}};

// Window header bytes of the configuration image.
inline constexpr uint8_t kConfigByte0Bits = 0x30;
inline constexpr uint8_t kConfigByte1Bits = 0x48;
inline constexpr uint16_t kConfigFrameCountByte = 5;
inline constexpr uint16_t kConfigFrameOffsetByte = 6;  // u16

}  // namespace kivdcs
