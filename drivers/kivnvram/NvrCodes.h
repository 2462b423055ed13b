// The NVRAM driver's request interface: functions and codes, status words, returned byte counts, and
// the access methods and kinds its slot records hold.
#pragma once

#include <cstdint>

#include "platform/nt/NtTypes.h"

namespace kivnvram {

inline constexpr nt::DEVICE_TYPE kDeviceType = 0x8400;

inline constexpr nt::ULONG NVR_READ = 1;
inline constexpr nt::ULONG NVR_WRITE = 2;
inline constexpr nt::ULONG NVR_DEFINE_AREAS = 3;
inline constexpr nt::ULONG NVR_ALLOCATE_AREA = 4;
inline constexpr nt::ULONG NVR_FREE_AREA = 5;
inline constexpr nt::ULONG NVR_QUERY_AREA = 6;
inline constexpr nt::ULONG NVR_INFO = 7;
inline constexpr nt::ULONG NVR_KIND = 8;
inline constexpr nt::ULONG NVR_MACHINE_ID = 9;

// Buffered, any access: 0x84000000 | function << 2.
constexpr nt::ULONG nvrCode(nt::ULONG function) {
    return nt::CTL_CODE(kDeviceType, function, nt::METHOD_BUFFERED, nt::FILE_ANY_ACCESS);
}
static_assert(nvrCode(NVR_READ) == 0x84000004);
static_assert(nvrCode(NVR_MACHINE_ID) == 0x84000024);

// Status words.
inline constexpr uint16_t kNvrSuccess = 0x0100;
inline constexpr uint16_t kNvrBadSlot = 0xC1FB;
inline constexpr uint16_t kNvrNoNvram = 0xC1FA;
inline constexpr uint16_t kNvrOffsetBeyondSize = 0xC1F4;
inline constexpr uint16_t kNvrBeyondSize = 0xC1F3;
inline constexpr uint16_t kNvrBadArea = 0xC1F9;
inline constexpr uint16_t kNvrAreaAllocated = 0xC1F1;
inline constexpr uint16_t kNvrHeaderMismatch = 0xC1F0;
inline constexpr uint16_t kNvrBadAddressEntry = 0x8113;

// Bytes of the envelope returned, counted from its first byte.
inline constexpr nt::ULONG kReturnedTransfer = 2068;
inline constexpr nt::ULONG kReturnedAreas = 60;
inline constexpr nt::ULONG kReturnedArea = 20;
inline constexpr nt::ULONG kReturnedInfo = 60;
inline constexpr nt::ULONG kReturnedKind = 20;
inline constexpr nt::ULONG kReturnedMachineId = 32;
inline constexpr nt::ULONG kReturnedUnknown = 2;

// The most one transfer moves: what the answer of a read carries.
inline constexpr uint32_t kMaxTransfer = 2048;

inline constexpr unsigned kSlots = 9;
inline constexpr unsigned kFirstSlot = 1;
inline constexpr unsigned kLastSlot = 8;
inline constexpr unsigned kAreas = 3;

// Access methods.
inline constexpr uint16_t kMethodMapped = 0;
inline constexpr uint16_t kMethodPorts = 1;
inline constexpr uint16_t kMethodBanked4K = 2;
inline constexpr uint16_t kMethodBanked2K = 3;

// Kinds the ISA probe gives (the option-select probe gives the card's adapter id).
inline constexpr uint16_t kKindSystemBoardF8 = 1;
inline constexpr uint16_t kKindIsa = 2;
inline constexpr uint16_t kKindSlot5 = 3;
inline constexpr uint16_t kKindBoardFFDA = 4;
inline constexpr uint16_t kKindIdPort = 5;
inline constexpr uint16_t kKindSystemBoard34 = 6;
inline constexpr uint16_t kKindIdPortEFCA = 9;

// The machine id: 24 bytes at these offsets of the system-board NVRAM's mapped page.
inline constexpr uint32_t kMachineIdOffset = 4048;
inline constexpr uint32_t kMachineIdLength = 24;

}  // namespace kivnvram
