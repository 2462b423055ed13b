// What the communication driver answers to request 13 on its main channel: per slot the adapter id, the
// slot type and the driver's status word for the slot (108 bytes).
#pragma once

#include <cstdint>

inline constexpr char kDcsMainChannel[] = "\\\\.\\KIVDCS$";
inline constexpr int kDcsSlotTableRequest = 13;
inline constexpr int kDcsSlotCount = 9;

struct DcsSlotTable {
    uint32_t adapterId[kDcsSlotCount];
    uint32_t slotType[kDcsSlotCount];
    uint32_t status[kDcsSlotCount];
};
static_assert(sizeof(DcsSlotTable) == 108);
