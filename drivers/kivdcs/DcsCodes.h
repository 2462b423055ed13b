// The communication driver's request interface: functions and their codes, status words, the bits of
// the window's control byte, and how many bytes of the envelope each answer returns.
#pragma once

#include <cstdint>

#include "platform/nt/NtTypes.h"

namespace kivdcs {

inline constexpr nt::DEVICE_TYPE kDeviceType = 0x8300;

inline constexpr nt::ULONG DCS_NOP = 0;
inline constexpr nt::ULONG DCS_REQUEST_BUFFER = 1;
inline constexpr nt::ULONG DCS_READ_WINDOW = 2;
inline constexpr nt::ULONG DCS_WRITE_WINDOW = 3;
inline constexpr nt::ULONG DCS_RESET = 6;
inline constexpr nt::ULONG DCS_POWER = 11;
inline constexpr nt::ULONG DCS_SLOT_INFO = 12;
inline constexpr nt::ULONG DCS_SLOT_TABLE = 13;
inline constexpr nt::ULONG DCS_WAIT_INTERRUPT = 14;
inline constexpr nt::ULONG DCS_OPEN = 15;
inline constexpr nt::ULONG DCS_CLOSE = 16;
inline constexpr nt::ULONG DCS_BOARD_INFO = 17;
// DCS_NOP answers under this number too.
inline constexpr nt::ULONG DCS_NOP_18 = 18;

// Buffered, any access: 0x83000000 | function << 2.
constexpr nt::ULONG dcsCode(nt::ULONG function) {
    return nt::CTL_CODE(kDeviceType, function, nt::METHOD_BUFFERED, nt::FILE_ANY_ACCESS);
}
static_assert(dcsCode(DCS_SLOT_TABLE) == 0x83000034);
static_assert(dcsCode(DCS_WAIT_INTERRUPT) == 0x83000038);

// Status words.
inline constexpr uint16_t kDcsSuccess = 0x0100;
inline constexpr uint16_t kDcsNoAdapter = 0xC1F8;
inline constexpr uint16_t kDcsEmptySlot = 0xC1FA;
inline constexpr uint16_t kDcsBadSlot = 0xC1FB;
inline constexpr uint16_t kDcsNotReady = 0xC1FC;
inline constexpr uint16_t kDcsInterruptFailed = 0xC1FD;
inline constexpr uint16_t kDcsResetFailed = 0xC1FE;
inline constexpr uint16_t kDcsBadAddressEntry = 0x8113;

// The window's control byte (window byte 2047).
inline constexpr uint8_t kControlRequest = 0x01;
inline constexpr uint8_t kControlWrite = 0x02;
inline constexpr uint8_t kControlReady = 0x04;
inline constexpr uint8_t kControlEnable = 0x08;
inline constexpr uint8_t kControlReset = 0x40;

// Bytes of the envelope returned, counted from its first byte.
inline constexpr nt::ULONG kReturnedNop = 20;
inline constexpr nt::ULONG kReturnedRequestBuffer = 12;
inline constexpr nt::ULONG kReturnedReadWindow = 2064;
inline constexpr nt::ULONG kReturnedWriteWindow = 2060;
inline constexpr nt::ULONG kReturnedReset = 12;
inline constexpr nt::ULONG kReturnedPower = 28;
inline constexpr nt::ULONG kReturnedSlotInfo = 20;
inline constexpr nt::ULONG kReturnedSlotTable = 116;
inline constexpr nt::ULONG kReturnedWait = 16;
inline constexpr nt::ULONG kReturnedOpenClose = 2;
inline constexpr nt::ULONG kReturnedBoardInfo = 16;
inline constexpr nt::ULONG kReturnedUnknown = 2;
// An IRP of another major function that reached the device-control entry.
inline constexpr nt::ULONG kReturnedOtherMajor = 4;

// Slots: 0 is the system board, 1-8 adapter cards.
inline constexpr unsigned kSlots = 9;
inline constexpr unsigned kFirstCardSlot = 1;
inline constexpr unsigned kLastCardSlot = 8;

// Slot types.
inline constexpr uint16_t kSlotTypeNone = 0;
inline constexpr uint16_t kSlotTypeSystemBoard = 1;
inline constexpr uint16_t kSlotTypeAdapter = 2;

inline constexpr uint32_t kWindowSize = 2048;
inline constexpr uint16_t kControlOffset = 2047;

// Power request operations.
inline constexpr uint16_t kPowerSet = 2;
inline constexpr uint16_t kPowerGet = 5;

}  // namespace kivdcs
