// What the communication driver knows of its cards beyond its request interface
// (contracts/DcsRequests.h): the bits of the window's control byte and where the byte lies.
#pragma once

#include <cstdint>

#include "contracts/DcsRequests.h"

namespace kivdcs {

// The window's control byte (window byte 2047).
inline constexpr uint8_t kControlRequest = 0x01;
inline constexpr uint8_t kControlWrite = 0x02;
inline constexpr uint8_t kControlReady = 0x04;
inline constexpr uint8_t kControlEnable = 0x08;
inline constexpr uint8_t kControlReset = 0x40;

inline constexpr uint32_t kWindowSize = 2048;
inline constexpr uint16_t kControlOffset = 2047;

}  // namespace kivdcs
