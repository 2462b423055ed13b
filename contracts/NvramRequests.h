// The NVRAM driver's requests ("\\.\KIVNVRAM", reached by the core through the channel
// "\\.\KIVNVR$"): functions and codes, status words, how many bytes of the envelope
// (DriverEnvelope.h) each answer returns, the access methods and kinds its answers name, and the data
// area of each request and answer (offsets from the envelope's data area, which starts at envelope
// byte 8). The driver (drivers/kivnvram) answers them; the core sends them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kivnvram {

inline constexpr uint32_t kDeviceType = 0x8400;

inline constexpr uint32_t NVR_READ = 1;
inline constexpr uint32_t NVR_WRITE = 2;
inline constexpr uint32_t NVR_DEFINE_AREAS = 3;
inline constexpr uint32_t NVR_ALLOCATE_AREA = 4;
inline constexpr uint32_t NVR_FREE_AREA = 5;
inline constexpr uint32_t NVR_QUERY_AREA = 6;
inline constexpr uint32_t NVR_INFO = 7;
inline constexpr uint32_t NVR_KIND = 8;
inline constexpr uint32_t NVR_MACHINE_ID = 9;

// Buffered, any access: 0x84000000 | function << 2.
constexpr uint32_t nvrCode(uint32_t function) {
    return kDeviceType << 16 | function << 2;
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
inline constexpr uint32_t kReturnedTransfer = 2068;
inline constexpr uint32_t kReturnedAreas = 60;
inline constexpr uint32_t kReturnedArea = 20;
inline constexpr uint32_t kReturnedInfo = 60;
inline constexpr uint32_t kReturnedKind = 20;
inline constexpr uint32_t kReturnedMachineId = 32;
inline constexpr uint32_t kReturnedUnknown = 2;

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

static_assert(std::endian::native == std::endian::little,
              "the envelope is little-endian, and so is the host");

#pragma pack(push, 1)
struct NvrArea {
    uint32_t start;
    uint32_t length;
    uint32_t state;  // 1 allocated, 0 free

    bool operator==(const NvrArea&) const = default;
};

// Read and write.
struct NvrTransferData {
    uint32_t slot;
    uint32_t offset;
    uint32_t length;
    uint8_t bytes[2048];
};

// Allocate, free, query.
struct NvrAreaData {
    uint32_t slot;
    uint32_t area;
    uint32_t state;
};

// Information answer; define areas reads the lengths of areas 1 and 2 from the same layout.
struct NvrInfoData {
    uint32_t slot;
    uint32_t nvramType;
    uint32_t areaCount;
    uint32_t size;
    NvrArea areas[3];
};

struct NvrKindData {
    uint32_t slot;
    uint32_t untouched;
    uint32_t kind;
};

struct NvrMachineIdData {
    uint8_t id[24];
};
#pragma pack(pop)

static_assert(sizeof(NvrArea) == 12);
static_assert(offsetof(NvrTransferData, offset) == 4);
static_assert(offsetof(NvrTransferData, length) == 8);
static_assert(offsetof(NvrTransferData, bytes) == 12);
static_assert(sizeof(NvrTransferData) == 2060);  // + 8 of the header: 2,068 returned
static_assert(offsetof(NvrAreaData, area) == 4);
static_assert(offsetof(NvrAreaData, state) == 8);
static_assert(sizeof(NvrAreaData) == 12);  // 20 returned
static_assert(offsetof(NvrInfoData, nvramType) == 4);
static_assert(offsetof(NvrInfoData, areaCount) == 8);
static_assert(offsetof(NvrInfoData, size) == 12);
static_assert(offsetof(NvrInfoData, areas) == 16);
static_assert(offsetof(NvrInfoData, areas) + sizeof(NvrArea) + offsetof(NvrArea, length) == 32);
static_assert(offsetof(NvrInfoData, areas) + 2 * sizeof(NvrArea) + offsetof(NvrArea, length) == 44);
static_assert(sizeof(NvrInfoData) == 52);  // 60 returned
static_assert(offsetof(NvrKindData, kind) == 8);
static_assert(sizeof(NvrKindData) == 12);       // 20 returned
static_assert(sizeof(NvrMachineIdData) == 24);  // 32 returned

}  // namespace kivnvram
