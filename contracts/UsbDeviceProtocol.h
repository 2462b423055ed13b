// What the USB point-of-sale devices of our plug-in libraries and the host say to each other through
// their HID interfaces. Every interface is one vendor-page top-level collection (usage page kPage,
// usage U) with one input value array under usage U + 2 and one output value array under U + 1; a
// message is that value array, its first byte the kind. The plug-ins (plugins/usbpos) speak it as the
// host, the simulated devices (sim/usbtree/devices) as the devices.
//
// POS keyboard, interface usage 0x1400 (8-byte arrays both ways):
//   device {kKey, key, shift}          one key pressed; key 1-255, shift bit 0 shift, bit 1 alternate
//
// The keyboard's card reader, interface usage 0x1600 (64-byte input array):
//   device {kSwipe, flags, n, n bytes} one piece of a swipe's track bytes, n at most kMaxSwipePiece;
//                                      flags bit 0: the swipe's last piece. Pieces come in order.
//
// The keyboard's administration interface, usage 0x1500 (8-byte arrays):
//   host   {kSwitchToPos}              leave the PC keyboard mode for the POS mode; the keyboard then
//                                      leaves the bus and comes back (a new enumeration)
//   device {kMode, mode}               its mode after a switch: kModePc or kModePos
//
// USB VFD display, interface usage 0x2400 (63-byte output array):
//   host   {kShowText, n, n bytes}     the display shows exactly these characters, at most
//                                      kVfdColumns * kVfdRows (row after row), from the home place
//   host   {kClearDisplay}             the display shows nothing
//   host   {kDefineCharacter, code, kVfdGlyphBytes bytes}
//                                      character `code` (0x20-0xFF) is drawn with this 5x7 glyph
//                                      from now on (one byte per column, bit 0 the top row)
//   device {kDisplayDone, kind}        the command of that kind was carried out
//
// Character/graphic (APA) display, interface usage 0x2A00 (64-byte output, 8-byte input). The host
// sends the display's own commands (write mode A1 02, erase font area A9 00, font block A8 hi lo and
// 512 bytes, reset 00 40), each cut into pieces that fit the output array:
//   host   {kApaCommand, flags, n, n bytes}
//                                      one piece of a command, n at most kMaxApaPiece; flags bit 0:
//                                      the command's last piece, bit 1: its first (what is left of
//                                      a command cut off before its last piece is dropped). Pieces
//                                      come in order; a command is at most kMaxApaCommand bytes.
//   device {kApaStatus, command, lo, hi}
//                                      the RAS status of the whole command whose first byte was
//                                      `command`: a 16-bit value, kApaHardwareError when the display
//                                      found an internal hardware error (the command was not carried
//                                      out), kApaRejected for a command it does not know or a block
//                                      it cannot take. Every command is answered except reset, after
//                                      which the display restarts.
//
// Firmware flash, interface usage 0xA000 (64-byte output, 8-byte input), as the USB library's flash
// sends it: a 16-bit little-endian length, then the command (erase, write record, checksum, reset);
// every command but reset is answered by an 8-byte status whose first byte has bit 6 or 7 set when it
// failed. A device that took a whole image and its checksum reports the image's level as its version
// number from its next enumeration on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace usbdev {

inline constexpr uint16_t kPage = 0xFF45;

inline constexpr uint16_t kKeyboardUsage = 0x1400;
inline constexpr uint16_t kReaderUsage = 0x1600;
inline constexpr uint16_t kAdminUsage = 0x1500;
inline constexpr uint16_t kDisplayUsage = 0x2400;
inline constexpr uint16_t kApaUsage = 0x2A00;
inline constexpr uint16_t kFlashUsage = 0xA000;

// The value arrays of an interface of usage u.
constexpr uint16_t outputUsage(uint16_t u) {
    return static_cast<uint16_t>(u + 1);
}
constexpr uint16_t inputUsage(uint16_t u) {
    return static_cast<uint16_t>(u + 2);
}

inline constexpr size_t kKeyboardBytes = 8;
inline constexpr size_t kReaderBytes = 64;
inline constexpr size_t kAdminBytes = 8;
inline constexpr size_t kDisplayBytes = 63;
inline constexpr size_t kApaOutputBytes = 64;
inline constexpr size_t kApaInputBytes = 8;

// Kinds.
inline constexpr uint8_t kKey = 0x01;
inline constexpr uint8_t kSwipe = 0x02;
inline constexpr uint8_t kSwitchToPos = 0x10;
inline constexpr uint8_t kMode = 0x11;
inline constexpr uint8_t kShowText = 0x20;
inline constexpr uint8_t kClearDisplay = 0x21;
inline constexpr uint8_t kDefineCharacter = 0x22;
inline constexpr uint8_t kDisplayDone = 0x2F;
inline constexpr uint8_t kApaCommand = 0x2A;
inline constexpr uint8_t kApaStatus = 0x2B;

inline constexpr uint8_t kModePc = 0;
inline constexpr uint8_t kModePos = 1;

inline constexpr uint8_t kSwipeLast = 0x01;
inline constexpr size_t kMaxSwipePiece = kReaderBytes - 3;
// A swipe longer than this is cut.
inline constexpr size_t kMaxSwipe = 1024;

inline constexpr size_t kVfdColumns = 20;
inline constexpr size_t kVfdRows = 2;
inline constexpr size_t kVfdGlyphBytes = 5;
static_assert(2 + kVfdColumns * kVfdRows <= kDisplayBytes);

inline constexpr uint8_t kApaLastPiece = 0x01;
inline constexpr uint8_t kApaFirstPiece = 0x02;
inline constexpr size_t kMaxApaPiece = kApaOutputBytes - 3;
inline constexpr size_t kMaxApaCommand = 1024;
inline constexpr uint16_t kApaRejected = 0x0001;
inline constexpr uint16_t kApaHardwareError = 0x0020;

// The APA display's commands (first bytes).
inline constexpr uint8_t kApaWriteMode = 0xA1;
inline constexpr uint8_t kApaEraseFont = 0xA9;
inline constexpr uint8_t kApaFontBlock = 0xA8;
inline constexpr uint8_t kApaReset = 0x00;
inline constexpr size_t kApaBlockBytes = 512;

}  // namespace usbdev
