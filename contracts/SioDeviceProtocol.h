// What the SIO devices of our plug-in libraries and the host say to each other in the data of their
// link's information frames. The link itself (sequence numbers, acknowledgements, resets) carries
// every message once and in order; a message is exactly one frame's data, its first byte the kind.
// The plug-ins (plugins/sio) speak it as the host, the simulated devices (sim/sio/devices) as the
// devices.
//
// Every device:
//   host   {kIdentify}                        who are you?
//   device {kIdentity, type, model, level}    type: the device class number (9 keyboard, 2 display,
//                                             3 printer, 6 cash drawer); model and level are the
//                                             device's own
//   A device says nothing of its own until it was asked who it is since its last reset.
//
// POS keyboard (addresses 0x10, 0x11):
//   device {kKey, key, shift}                 one key pressed; key 1-255, shift bit 0 shift, bit 1
//                                             alternate. Keys pressed before the host asked who it is
//                                             wait in the keyboard (kKeyboardBuffer of them, the
//                                             oldest goes first) and follow the identity in order.
//
// Alphanumeric display (0x20):
//   host   {kShowText, text...}               the display shows exactly this text, at most
//                                             kDisplayColumns * kDisplayRows characters, row after row
//   host   {kClearDisplay}                    the display shows nothing
//
// Printers (0x35, 0x34, 0x32):
//   host   {kPrintData, bytes...}             bytes to print, at most kMaxPrintChunk per message, in
//                                             order; the printer takes them as they come
//   host   {kPrinterQuery}                    asks for the status
//   device {kPrinterStatus, flags}            bit 0 paper out, bit 1 cover open; sent when asked and
//                                             whenever a flag changes
//   The same protocol serves the printers at 0x34 (Model 7C) and 0x32 (receipt/journal printer 7368).
//   The identity's model byte is the printer's subtype, its level byte the printer's EC level.
//   Download mode (an application's printMode 128): each write of the application is one command
//   unit of the printer's own download language (fonts, firmware), carried whole:
//   host   {kDownloadData, last, bytes...}    one piece of a unit, at most kMaxPrintChunk bytes; last
//                                             is 1 on the unit's final piece. The printer acts on the
//                                             unit once the final piece came.
//   device {kRasStatus, kind, item, value (4 bytes, high first)}
//                                             an answer of the download language (a status request,
//                                             a stored block, a report)
//   device {kPrinterFault, code high, code low} the printer could not carry a unit out; it dropped
//                                             it and waits for the host to send it again
//   device {kChaseComplete}                   printing came to the end of a line of print data that ends
//                                             with ESC G (1B 47)
//   host   {kPrinterRestart}                  the printer resets: it drops off the link and comes
//                                             back after its restart, as after a power cycle. A unit
//                                             that ends with the reset command 00 40 00 does the same
//                                             once acknowledged.
//
// Cash drawer (0x54):
//   host   {kOpenDrawer}                      opens the drawer (an open drawer stays open)
//   host   {kDrawerQuery}                     asks for the status
//   device {kDrawerStatus, state}             0 closed, 1 open; sent when asked and whenever the
//                                             drawer opens or is closed (by hand)
#pragma once

#include <cstddef>
#include <cstdint>

namespace siodev {

// Message kinds, the first byte of every message. Host to device below 0x80, device to host from 0x80.
inline constexpr uint8_t kIdentify = 0x01;
inline constexpr uint8_t kIdentity = 0x81;
inline constexpr uint8_t kKey = 0x90;
inline constexpr uint8_t kShowText = 0x21;
inline constexpr uint8_t kClearDisplay = 0x22;
inline constexpr uint8_t kPrintData = 0x31;
inline constexpr uint8_t kPrinterQuery = 0x32;
inline constexpr uint8_t kPrinterStatus = 0xB0;
inline constexpr uint8_t kDownloadData = 0x33;
inline constexpr uint8_t kPrinterRestart = 0x34;
inline constexpr uint8_t kRasStatus = 0xB1;
inline constexpr uint8_t kPrinterFault = 0xB2;
inline constexpr uint8_t kChaseComplete = 0xB3;
inline constexpr uint8_t kOpenDrawer = 0x51;
inline constexpr uint8_t kDrawerQuery = 0x52;
inline constexpr uint8_t kDrawerStatus = 0xD0;

// The device types an identity names (the device class numbers of device.dat).
inline constexpr uint8_t kTypeDisplay = 2;
inline constexpr uint8_t kTypePrinter = 3;
inline constexpr uint8_t kTypeDrawer = 6;
inline constexpr uint8_t kTypeKeyboard = 9;

// Lengths of the fixed messages.
inline constexpr size_t kIdentityLength = 4;
inline constexpr size_t kKeyLength = 3;
inline constexpr size_t kStatusLength = 2;
inline constexpr size_t kRasStatusLength = 7;
inline constexpr size_t kPrinterFaultLength = 3;

inline constexpr size_t kKeyboardBuffer = 64;
inline constexpr size_t kDisplayColumns = 20;
inline constexpr size_t kDisplayRows = 2;
inline constexpr size_t kMaxDisplayText = kDisplayColumns * kDisplayRows;
inline constexpr size_t kMaxPrintChunk = 64;

inline constexpr uint8_t kPaperOut = 0x01;
inline constexpr uint8_t kCoverOpen = 0x02;
inline constexpr uint8_t kDrawerClosed = 0;
inline constexpr uint8_t kDrawerOpen = 1;

}  // namespace siodev
