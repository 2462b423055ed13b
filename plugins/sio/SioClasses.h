// The classes of the SIO plug-in libraries: the ids the device and adapter tables name, the ids of the
// virtual-device classes they make (ours: no table row and no built-in class uses them), the addresses
// each class serves, and the few values the libraries choose for themselves. Data only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contracts/ClientCodes.h"
#include "contracts/SioDeviceProtocol.h"
#include "core/requests/RequestStatus.h"

namespace sioplug {

// kiva7330: the adapter class of the card ids 0xFFE2, 0x0003 and 0x0004.
inline constexpr uint16_t kCardAdapterClass = 3300;

// kivk50: the POS keyboard, identified and served by the one class the table names (requested 1700);
// kivkbd, loaded after it, holds its virtual device.
inline constexpr uint16_t kKeyboardClass = 15900;
inline constexpr uint16_t kKeyboardVdevClass = 15950;
inline constexpr uint8_t kKeyboardAddresses[] = {0x10, 0x11, 0x16, 0x17};

// kivdanum: the alphanumeric display, likewise one class, and its virtual device.
inline constexpr uint16_t kDisplayClass = 4000;
inline constexpr uint16_t kDisplayVdevClass = 4050;
inline constexpr uint8_t kDisplayAddresses[] = {0x20, 0x21};

// kivp73: the printer's identification class, the printer class it names and its virtual device.
inline constexpr uint16_t kPrinterIdentifyClass = 20200;
inline constexpr uint16_t kPrinterClass = 20700;
inline constexpr uint16_t kPrinterVdevClass = 20750;
inline constexpr uint8_t kPrinterAddresses[] = {0x35};

// kivtill: the cash drawer's identification class, the drawer class and its virtual device.
inline constexpr uint16_t kDrawerIdentifyClass = 7000;
inline constexpr uint16_t kDrawerClass = 7500;
inline constexpr uint16_t kDrawerVdevClass = 7550;
inline constexpr uint8_t kDrawerAddresses[] = {0x54};

// A key for the application that holds the keyboard (POSM_KBD_WM_CHAR, contracts/ClientCodes.h): param1
// the key in bits 16-23 (the low half is the handle), param2 the key in bits 0-7 and the shift bits in
// 8-15; as the planar keyboard sends it.

// The longest message the host sends: a kind byte, a download piece's last flag, and a print chunk or
// a display text.
inline constexpr size_t kMaxMessage =
    2 + (siodev::kMaxPrintChunk > siodev::kMaxDisplayText ? siodev::kMaxPrintChunk : siodev::kMaxDisplayText);

// kivp30m4: the Model 7C printer, its own identification class, and its virtual device.
inline constexpr uint16_t kModel7CClass = 19300;
inline constexpr uint16_t kModel7CVdevClass = 19350;
inline constexpr uint8_t kModel7CAddresses[] = {0x34};

// kivptrj: the receipt/journal printer's identification class, the printer class and its virtual device.
inline constexpr uint16_t kRjPrinterIdentifyClass = 20400;
inline constexpr uint16_t kRjPrinterClass = 21200;
inline constexpr uint16_t kRjPrinterVdevClass = 21250;
inline constexpr uint8_t kRjPrinterAddresses[] = {0x32};

// The printer's requests the download programs use (its client messages, POSM_PRN_CHASE_COMPLETE,
// POSM_PRN_PRINTER_ERROR and POSM_PRN_RAS_STATUS, are the client API's: contracts/ClientCodes.h).
inline constexpr int POS_PRN_RESUME_PRINTING = 4903;
inline constexpr int POS_PRN_DISCARD_DATA = 4905;
inline constexpr int POS_PRN_RESET_PRINTER = 4908;
// printMode values: normal printing, and download (each write one unit of the download language).
inline constexpr int kPrintModeNormal = 1;
inline constexpr int kPrintModeDownload = 128;
// A download unit the printer queue keeps whole: the longest write of the download programs.
inline constexpr size_t kMaxDownloadUnit = 4096;

// Print data the printer keeps for its device, and display texts the display keeps.
inline constexpr size_t kPrintQueueBytes = 8192;
inline constexpr size_t kDisplayQueueTexts = 32;

// A write the device has no room for now: nothing is taken (the status a full client queue answers).
inline constexpr int kStatusOutputFull = kStatusQueueFull;

// Error-log event: a device named another device type than its class serves (major 317, minor the
// expected type << 8 | the named one; data: the identity message). Logged once per device object.
inline constexpr uint32_t kEventWrongIdentity = 25101;

}  // namespace sioplug
