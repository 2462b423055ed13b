// The data area of each communication-driver request and answer (offsets from the envelope's data
// area, which starts at envelope byte 8).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivdcs {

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
