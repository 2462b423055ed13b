// The HID barcode scanner's messages: what the scanner base library (standins/kivscan) writes to
// the scanner's output value (usage 0x4A01 of page 0xFF45) and how the scanner answers in its input
// value (usage 0x4A02), which the scanner's reader (plugins/scanner/USCNOEMP.h) decodes. The simulated
// scanner (sim/usbtree/devices/SimHidScanner.h) speaks the other side.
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
inline constexpr uint8_t kStatus1EchoA = 0x02;     // a configuration-A echo follows the status bytes
inline constexpr uint8_t kStatus1EchoB = 0x04;     // a configuration-B echo follows (after an A echo)
inline constexpr uint8_t kStatus1State = 0x10;     // a state bit the scanner reports when asked
inline constexpr uint8_t kStatus1Error = 0x20;     // an error
inline constexpr uint8_t kStatus1DirectIo = 0x40;  // direct-I/O data follows
inline constexpr uint8_t kStatus1Fault = 0x80;     // an error
inline constexpr uint8_t kStatus1Errors = kStatus1Error | kStatus1Fault;
// What follows the status bytes when any of these is set is no label.
inline constexpr uint8_t kStatus1NotLabel = kStatus1EchoA | kStatus1EchoB | kStatus1DirectIo;
// Status byte 2.
inline constexpr uint8_t kStatus2State = 0x02;       // a state bit the scanner reports when asked
inline constexpr uint8_t kStatus2EmptyLabel = 0x04;  // the label data stands for an empty label
inline constexpr uint8_t kStatus2Error = 0x80;       // an error
// Status byte 3.
inline constexpr uint8_t kStatus3ConfigAccepted = 0x01;   // configuration A accepted
inline constexpr uint8_t kStatus3ConfigBAccepted = 0x04;  // configuration B accepted
inline constexpr uint8_t kStatus3DirectIo = 0x08;         // direct-I/O data follows
inline constexpr uint8_t kStatus3DirectIoFlagged = 0x10;  // direct-I/O data follows, flagged
inline constexpr uint8_t kStatus3Error = 0x20;            // an error; direct-I/O data, flagged, follows
// Any of these marks direct-I/O data; of those, these give it the flag.
inline constexpr uint8_t kStatus3DirectIoAny = kStatus3DirectIo | kStatus3DirectIoFlagged | kStatus3Error;
inline constexpr uint8_t kStatus3DirectIoFlags = kStatus3DirectIoFlagged | kStatus3Error;

inline constexpr unsigned kEchoABytes = 9;
inline constexpr unsigned kEchoBBytes = 8;

}  // namespace scanproto
