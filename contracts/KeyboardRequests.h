// The POS keyboard driver's requests as the system sends them through a keyboard channel ("\\.\KBD$"
// for the planar keyboard, "\\.\UKBD$" for the USB one; the channel forms the request code 0xB4000 |
// n << 2 and carries the caller's buffer in the data of the driver envelope, DriverEnvelope.h). The
// layouts below are those of the caller's buffer. The driver itself is outside the system; on this machine
// the simulated terminal plays it, and these are the requests it answers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kbd {

// The driver's device names, behind the channels "\\.\KBD$" and "\\.\UKBD$".
inline constexpr const char* kPlanarKeyboardDevice = "KIVKBD";
inline constexpr const char* kUsbKeyboardDevice = "kivkbpos";

// Request n travels under the code kRequestCodeBase | n << 2: device type 0xB, read access, buffered.
inline constexpr uint32_t kRequestCodeBase = 0x000B4000;
constexpr uint32_t requestCode(int n) {
    return kRequestCodeBase | static_cast<uint32_t>(n) << 2;
}
// The driver's status word of a request it carried out, at offset 4 of the envelope.
inline constexpr uint32_t kStatusSuccess = 0x0100;

// 100: keyboard parameters. Reply: u16 keyboard id at 0, u16 keyboard variant at 2, u16 magnetic-stripe
// reader type at 4 (0: no reader), u8 EC level at 6 (low 7 bits).
inline constexpr int kQueryKeyboard = 100;
// 101: double keys: u16 length (2 x pairs) at 0, then the pairs {first key, second key}, at most
// kMaxDoubleKeyPairs.
inline constexpr int kDefineDoubleKeys = 101;
inline constexpr size_t kMaxDoubleKeyPairs = 60;
// 102: LEDs: u16 3 at 0, u8 LED bits (0-15) at 2.
inline constexpr int kSetLeds = 102;
// 104: enable (1) or disable (0) the keyboard: u16 4 at 0, u16 value at 2. A disabled keyboard queues no
// keys (card swipes still come).
inline constexpr int kEnableKeyboard = 104;
// 107: key click: u16 3 at 0, u8 0 off, 1 soft, 2 loud at 2.
inline constexpr int kSetKeyClick = 107;

// 97: the next input event. Stays pending until the driver has one queued (the channel's caller waits
// on it); closing the channel cancels it. Reply: an input event (below). The channel sends requests 97
// and 98 at once, every other one after a pause of 50 ms, so input is read with these two.
inline constexpr int kReadInput = 97;
// 98: the input waiting, without waiting: u16 number of events queued at 0.
inline constexpr int kQueryInput = 98;

enum class InputKind : uint16_t {
    Key = 1,        // data: u8 key number (1-255), u8 shift state (bit 0 shift, bit 1 alternate)
    CardSwipe = 2,  // data: the tracks' characters as read, track separators included, no terminator
};

// At most this many data bytes follow an event's header.
inline constexpr size_t kMaxInputData = 1024;

struct __attribute__((packed)) InputEventHeader {
    uint16_t kind;    // InputKind
    uint16_t length;  // data bytes that follow, at most kMaxInputData
};
static_assert(sizeof(InputEventHeader) == 4);

// The buffer a reader passes with request 97.
inline constexpr size_t kInputEventBufferSize = sizeof(InputEventHeader) + kMaxInputData;

}  // namespace kbd
