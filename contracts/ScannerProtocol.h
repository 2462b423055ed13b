// The HID barcode scanner's messages: what the scanner base library (standins/kivscan) writes to
// the scanner's output value (usage 0x4A01 of page 0xFF45) and how the scanner answers in its input
// value (usage 0x4A02). The simulated scanner (sim/usb/devices/SimHidScanner.h) speaks the other side.
//
// Output: byte 0 the command, then its data. Input: byte 0 the length L of the message counting itself
// and the three status bytes, bytes 1-3 the status bytes, then L - 4 bytes: a configuration-A echo (9
// bytes) when status byte 1 has kStatus1EchoA, a configuration-B echo (8 bytes) when it has
// kStatus1EchoB, then label or direct-I/O data.
#pragma once

#include <cstdint>

namespace scanproto {

inline constexpr uint16_t kUsagePage = 0xFF45;
inline constexpr uint16_t kInputUsage = 0x4A02;
inline constexpr uint16_t kOutputUsage = 0x4A01;
inline constexpr unsigned kOutputBytes = 64;

// Commands (output byte 0).
inline constexpr uint8_t kCmdStatus = 0x01;       // answered by a status-only message
inline constexpr uint8_t kCmdReset = 0x02;        // reset; answered by a status-only message
inline constexpr uint8_t kCmdConfigA = 0x20;      // configuration A: the 11 configuration bytes follow
inline constexpr uint8_t kCmdReadConfigA = 0x21;  // answered with the configuration-A echo
inline constexpr uint8_t kCmdConfigB = 0x23;      // configuration B: 0x23, the four pairs (8 bytes), 0
inline constexpr uint8_t kCmdReadConfigB = 0x24;  // answered with the configuration-B echo
inline constexpr uint8_t kCmdDirectIo = 0x30;     // the direct-I/O bytes follow (at most 10)

// Status byte 1.
inline constexpr uint8_t kStatus1EchoA = 0x02;
inline constexpr uint8_t kStatus1EchoB = 0x04;
inline constexpr uint8_t kStatus1DirectIo = 0x40;
// Status byte 3.
inline constexpr uint8_t kStatus3ConfigAccepted = 0x01;
inline constexpr uint8_t kStatus3ConfigBAccepted = 0x04;
inline constexpr uint8_t kStatus3DirectIo = 0x08;

inline constexpr unsigned kEchoABytes = 9;
inline constexpr unsigned kEchoBBytes = 8;

}  // namespace scanproto
