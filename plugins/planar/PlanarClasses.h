// The device classes of the planar keyboard and card-reader libraries: their class ids, the subtypes
// that pick each class's device.dat line, the virtual-device classes they name, and the codes the
// libraries exchange among themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contracts/ClientCodes.h"

namespace planar {

// Both devices hang on port 0 of the planar slot.
inline constexpr uint8_t kKeyboardAddress = 0x81;
inline constexpr uint8_t kMsrAddress = 0x82;
// Device class numbers (PosKeyboard, PosMsr).
inline constexpr uint8_t kKeyboardDeviceType = 9;
inline constexpr uint8_t kMsrDeviceType = 5;

struct PlanarClass {
    uint16_t classId;
    uint8_t subtype;  // with type and address, the key of the class's device.dat line
};

// kivkbdsp: the keyboard classes the planar sniffer and the device table name at 0x81.
inline constexpr PlanarClass kKeyboardClasses[] = {
    {15500, 0}, {15800, 1}, {16600, 2}, {18200, 3}, {18700, 4},
};
// kivms2sp and kivms3sp: the card-reader classes at 0x82.
inline constexpr PlanarClass kMsr2Classes[] = {{10600, 0}};
inline constexpr PlanarClass kMsr3Classes[] = {{10700, 1}, {13600, 2}};

// Virtual-device classes. No device table row and no built-in class uses these ids. Each reader library
// registers its own, so that the class a reader names always comes from the library that made it,
// whichever of the two loaded first.
inline constexpr uint16_t kKeyboardVdevClass = 15550;  // kivk20an
inline constexpr uint16_t kMsr2VdevClass = 10650;      // kivms2sp
inline constexpr uint16_t kMsr3VdevClass = 10750;      // kivms3sp

// A key for the application that holds the keyboard (POSM_KBD_WM_CHAR, contracts/ClientCodes.h): param1
// bits 16-23 the key number (the low half is the handle); param2 the key number in bits 0-7 and the
// shift state in bits 8-15 (bit 8 shift, bit 9 alternate). A window gets param2 as lParam, whose low
// byte is where the key-mapping utility reads the key; bit 22, which it skips, is never set (key
// releases are not reported).

// Reader PDEV to its virtual device (TellVirt): one swipe's bytes. The device answers 0 when it kept
// the swipe, kSwipeKeptOldestDropped when it kept it by dropping its oldest one.
inline constexpr int kTellCardSwipe = 1;
inline constexpr int kSwipeKeptOldestDropped = 1;
// Swipes a reader's virtual device keeps for its client to read.
inline constexpr size_t kMaxSwipesKept = 16;

}  // namespace planar
