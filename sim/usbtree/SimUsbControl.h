// The requests of the simulated USB tree's control device "KIVSIMUSB", which kivsimctl sends (both ends
// are the simulator's). Each input starts with a device's name and a 0 byte.
#pragma once

#include <cstdint>

namespace simusb {

inline constexpr const char* kControlDevice = "KIVSIMUSB";

constexpr uint32_t requestCode(uint32_t n) {
    return 0x00220000u | (0xA00u + n) << 2;
}
// Output: the list text (no input).
inline constexpr uint32_t kList = requestCode(0);
// Input: name. Output: the device's text.
inline constexpr uint32_t kShow = requestCode(1);
// Input: name.
inline constexpr uint32_t kPlug = requestCode(2);
inline constexpr uint32_t kUnplug = requestCode(3);
// Input: name, 0, u8 interface number, then the input report (id byte first).
inline constexpr uint32_t kSendInput = requestCode(4);
// Input: name, 0, u8 status byte: a UPS's new status (sim/usbtree/devices/SimUps.h).
inline constexpr uint32_t kUpsStatus = requestCode(0x40);
// Input: name (empty: the first scanner), 0, the label's bytes: the scanner scans it
// (sim/usbtree/devices/SimHidScanner.h).
inline constexpr uint32_t kScanLabel = requestCode(0x41);

// Input: name, 0, u32 count (little-endian), then optionally u8 command: the device's next `count`
// commands (whose first byte is `command`) fail with a hardware error (sim/usbtree/devices/SimApaDisplay.h).
inline constexpr uint32_t kFailCommands = requestCode(0x42);

inline constexpr uint32_t kMaxText = 4096;

}  // namespace simusb
