// The communication driver's requests ("\\.\KIVDCS", reached by the core through the channels
// "\\.\KIVDCS$" and "\\.\KIVDCS#"): functions and their codes, status words, how many bytes of
// the envelope (DriverEnvelope.h) each answer returns, and the data area of each request and answer
// (offsets from the envelope's data area, which starts at envelope byte 8). The driver (drivers/kivdcs)
// answers them; the core sends them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivdcs {

inline constexpr uint32_t kDeviceType = 0x8300;

inline constexpr uint32_t DCS_NOP = 0;
inline constexpr uint32_t DCS_REQUEST_BUFFER = 1;
inline constexpr uint32_t DCS_READ_WINDOW = 2;
inline constexpr uint32_t DCS_WRITE_WINDOW = 3;
inline constexpr uint32_t DCS_RESET = 6;
inline constexpr uint32_t DCS_POWER = 11;
inline constexpr uint32_t DCS_SLOT_INFO = 12;
inline constexpr uint32_t DCS_SLOT_TABLE = 13;
inline constexpr uint32_t DCS_WAIT_INTERRUPT = 14;
inline constexpr uint32_t DCS_OPEN = 15;
inline constexpr uint32_t DCS_CLOSE = 16;
inline constexpr uint32_t DCS_BOARD_INFO = 17;
// DCS_NOP answers under this number too.
inline constexpr uint32_t DCS_NOP_18 = 18;

// Buffered, any access: 0x83000000 | function << 2.
constexpr uint32_t dcsCode(uint32_t function) {
    return kDeviceType << 16 | function << 2;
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

// Bytes of the envelope returned, counted from its first byte.
inline constexpr uint32_t kReturnedNop = 20;
inline constexpr uint32_t kReturnedRequestBuffer = 12;
inline constexpr uint32_t kReturnedReadWindow = 2064;
inline constexpr uint32_t kReturnedWriteWindow = 2060;
inline constexpr uint32_t kReturnedReset = 12;
inline constexpr uint32_t kReturnedPower = 28;
inline constexpr uint32_t kReturnedSlotInfo = 20;
inline constexpr uint32_t kReturnedSlotTable = 116;
inline constexpr uint32_t kReturnedWait = 16;
inline constexpr uint32_t kReturnedOpenClose = 2;
inline constexpr uint32_t kReturnedBoardInfo = 16;
inline constexpr uint32_t kReturnedUnknown = 2;
// An IRP of another major function that reached the device-control entry.
inline constexpr uint32_t kReturnedOtherMajor = 4;

// Slots: 0 is the system board, 1-8 adapter cards.
inline constexpr unsigned kSlots = 9;
inline constexpr unsigned kFirstCardSlot = 1;
inline constexpr unsigned kLastCardSlot = 8;

// Slot types.
inline constexpr uint16_t kSlotTypeNone = 0;
inline constexpr uint16_t kSlotTypeSystemBoard = 1;
inline constexpr uint16_t kSlotTypeAdapter = 2;

// Power request operations.
inline constexpr uint16_t kPowerSet = 2;
inline constexpr uint16_t kPowerGet = 5;

#pragma pack(push, 1)
// Functions 1, 6, 12 (request), 14.
struct DcsSlotRequest {
    uint32_t slot;
};

struct DcsReadWindowData {
    uint32_t slot;
    uint32_t time;  // not read
    uint8_t image[2048];
};

struct DcsWriteWindowData {
    uint32_t slot;
    uint8_t image[2048];
};

// Power: the values are named by their data offsets.
struct DcsPowerData {
    uint16_t operation;
    uint16_t unused;
    uint32_t value4;
    uint32_t value8;
    uint32_t value12;
    uint32_t value16;
};

struct DcsSlotInfoData {
    uint32_t slot;
    uint32_t adapterId;
    uint32_t ports;
};

struct DcsSlotTableData {
    uint32_t adapterId[9];
    uint32_t slotType[9];
    uint32_t status[9];
};

struct DcsWaitData {
    uint32_t slot;
    uint32_t overlapped;  // not read
};

struct DcsBoardInfoData {
    uint32_t result;
    uint8_t reg;
    uint8_t high;
    uint8_t extra1;
    uint8_t extra2;
};
#pragma pack(pop)

static_assert(offsetof(DcsReadWindowData, time) == 4);
static_assert(offsetof(DcsReadWindowData, image) == 8);
static_assert(sizeof(DcsReadWindowData) == 2056);  // + 8 of the header: 2,064 returned
static_assert(offsetof(DcsWriteWindowData, image) == 4);
static_assert(sizeof(DcsWriteWindowData) == 2052);  // 2,060 returned
static_assert(offsetof(DcsPowerData, value4) == 4);
static_assert(offsetof(DcsPowerData, value8) == 8);
static_assert(offsetof(DcsPowerData, value12) == 12);
static_assert(offsetof(DcsPowerData, value16) == 16);
static_assert(sizeof(DcsPowerData) == 20);  // 28 returned
static_assert(offsetof(DcsSlotInfoData, adapterId) == 4);
static_assert(offsetof(DcsSlotInfoData, ports) == 8);
static_assert(sizeof(DcsSlotInfoData) == 12);  // 20 returned
static_assert(offsetof(DcsSlotTableData, slotType) == 36);
static_assert(offsetof(DcsSlotTableData, status) == 72);
static_assert(sizeof(DcsSlotTableData) == 108);  // 116 returned
static_assert(sizeof(DcsWaitData) == 8);         // 16 returned
static_assert(offsetof(DcsBoardInfoData, reg) == 4);
static_assert(offsetof(DcsBoardInfoData, high) == 5);
static_assert(offsetof(DcsBoardInfoData, extra1) == 6);
static_assert(offsetof(DcsBoardInfoData, extra2) == 7);
static_assert(sizeof(DcsBoardInfoData) == 8);  // 16 returned

}  // namespace kivdcs
