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
// The planar keyboard's code-update driver: the keyboard set-up utility sends the code update there.
inline constexpr const char* kCodeUpdateDevice = "KIVCDUP";
// The older platform's VxDs: the system keyboard and the USB POS keyboard. Their requests carry no
// envelope (below).
inline constexpr const char* kSystemKeyboardVxd = "vkd";
inline constexpr const char* kUsbKeyboardVxd = "kivkbpos.vxd";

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
// 108: code update: the code-update file from its third byte on, so its own length word lands at 0 and
// its code from 2. The envelope's data holds at most kMaxCodeUpdateFile bytes of a file.
inline constexpr int kCodeUpdate = 108;
inline constexpr size_t kMaxCodeUpdateFile = 2 + 4096;
// 110: code-update query. Reply: u8 at 2, 0 the keyboard needs its code, 1 the update is complete.
inline constexpr int kQueryCodeUpdate = 110;
// 111 (VxD only): keys held for a code update: u16 4 at 0, u16 0 before the update, 1 afterwards.
inline constexpr int kCodeUpdateMode = 111;
// 112, 113: enable (u16 1) and disable (u16 0) the mouse on the keyboard port: u16 4 at 0, u16 at 2.
inline constexpr int kEnableMouse = 112;
inline constexpr int kDisableMouse = 113;

// Offsets in the caller's bytes.
inline constexpr size_t kLengthOffset = 0;  // the request's length word
inline constexpr size_t kValueOffset = 2;   // a request's value, the double-key pairs, the code
inline constexpr size_t kReplyKeyboardId = 0;
inline constexpr size_t kReplyVariant = 2;
inline constexpr size_t kReplyReaderType = 4;
inline constexpr size_t kReplyEcLevel = 6;
inline constexpr size_t kReplyCodeUpdateDone = 2;
inline constexpr uint8_t kEcLevelMask = 0x7F;
// The keyboard id of the POS keyboard.
inline constexpr uint16_t kPosKeyboardId = 0x87AB;

// The layout of each request the keyboard set-up utility sends, once for both forms: in the data of the
// envelope (from its offset 8), and as the whole buffer of a VxD request.
//   envelopeLength  the length word in the envelope's data: 0 when the request sets none
//   vxdLength       the length word of the VxD's buffer
//   vxdSize         the VxD's buffer size
//   valueWidth      bytes of the value at kValueOffset (0: none)
// Two lengths depend on what is sent: kLengthOfPairs (2 x the number of pairs, pairs at 2) and
// kLengthOfFile (the code-update file's own length word; on a VxD its length less 2).
inline constexpr uint16_t kLengthOfPairs = 0xFFFF;
inline constexpr uint16_t kLengthOfFile = 0xFFFE;
struct RequestLayout {
    int number;
    uint16_t envelopeLength;
    uint16_t vxdLength;
    uint16_t vxdSize;
    uint8_t valueWidth;
};
inline constexpr RequestLayout kRequestLayouts[] = {
    {kQueryKeyboard, 0, 0, 8, 0},   {kDefineDoubleKeys, kLengthOfPairs, kLengthOfPairs, 1002, 0},
    {kSetLeds, 3, 3, 3, 1},         {kEnableKeyboard, 4, 4, 4, 2},
    {kSetKeyClick, 3, 3, 3, 1},     {kCodeUpdate, kLengthOfFile, kLengthOfFile, 6, 0},
    {kQueryCodeUpdate, 0, 3, 3, 0}, {kCodeUpdateMode, 4, 4, 4, 2},
    {kEnableMouse, 4, 4, 4, 2},     {kDisableMouse, 4, 4, 4, 2},
};
// The layout of request n, null when it is none of the table's.
constexpr const RequestLayout* requestLayout(int n) {
    for (const RequestLayout& layout : kRequestLayouts)
        if (layout.number == n) return &layout;
    return nullptr;
}

// A VxD's request code: n | 0x1000 (n below 256). A VxD answers in the byte count it reports, 256 for a
// request carried out, and overwrites a query's buffer with its reply. The code-update request (6 bytes)
// is followed in the same buffer by the file from its third byte on; its 32-bit word at 2, which on
// the older platform held the address of those bytes, holds their offset in the buffer (6).
inline constexpr uint32_t kVxdCodeBase = 0x1000;
constexpr uint32_t vxdRequestCode(int n) {
    return kVxdCodeBase | static_cast<uint32_t>(n);
}
inline constexpr uint32_t kVxdDone = 256;
inline constexpr size_t kVxdCodeAddressOffset = 2;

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
