// The classes of the USB device plug-in libraries: the ids the device table names, the ids of the
// virtual-device classes they make (ours: no table row and no built-in class uses them) and the device
// class numbers they report. Data only.
#pragma once

#include <cstdint>

#include "contracts/ClientCodes.h"

namespace usbplug {

// kivkob50 (+ kivkbdob): the 50-key POS keyboard at 0x1C/0x1D; kivkbdob holds its virtual device.
inline constexpr uint16_t kKeyboardClass = 18400;
inline constexpr uint16_t kKeyboardVdevClass = 18450;
// kivmsr3: the POS keyboard's card reader at 0x48/0x49.
inline constexpr uint16_t kReaderClass = 11000;
inline constexpr uint16_t kReaderVdevClass = 11050;
// kivdanop: the USB VFD display at 0x24/0x25.
inline constexpr uint16_t kDisplayClass = 5600;
inline constexpr uint16_t kDisplayVdevClass = 5650;
// kivdapa2: the character/graphic (APA) display at 0x2A-0x2D.
inline constexpr uint16_t kApaDisplayClass = 5800;
inline constexpr uint16_t kApaDisplayVdevClass = 5850;
// kivkbswp: the keyboard administration device at 0xFD of port 0.
inline constexpr uint16_t kKbdAdminClass = 18300;

// Device class numbers (PosKeyboard, PosMsr, PosDisplay).
inline constexpr uint8_t kKeyboardDeviceType = 9;
inline constexpr uint8_t kReaderDeviceType = 5;
inline constexpr uint8_t kDisplayDeviceType = 2;

// A key for the application that holds the keyboard (POSM_KBD_WM_CHAR, contracts/ClientCodes.h), as the
// planar and SIO keyboards send it: param1 the key in bits 16-23 (the low half is the handle), param2
// the key in bits 0-7, the shift in 8-15.
//
// The APA display's RAS status of one command (POSM_DSP_RAS_STATUS), for the application that holds it:
// param1 the status in bits 16-31 (bit 21 an internal hardware error; the low half is the handle),
// param2 the command's first byte.

// displayMode values: normal, and download (each write one command of the display's own).
inline constexpr int kDisplayModeNormal = 1;
inline constexpr int kDisplayModeDownload = 128;
// A write the display's mode does not take.
inline constexpr int POSERR_DSP_INVALID_MODE = 4402;

// Reader PDEV to its virtual device: one swipe's bytes (the planar reader's notice and class).
inline constexpr int kTellCardSwipe = 1;

}  // namespace usbplug
