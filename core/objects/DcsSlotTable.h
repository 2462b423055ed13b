// What the communication driver answers to request 13 on its main channel: per slot the adapter id, the
// slot type and the driver's status word for the slot (108 bytes).
#pragma once

#include "contracts/DcsRequests.h"

inline constexpr char kDcsMainChannel[] = "\\\\.\\KIVDCS$";
inline constexpr int kDcsSlotTableRequest = kivdcs::DCS_SLOT_TABLE;
inline constexpr int kDcsSlotCount = kivdcs::kSlots;

using DcsSlotTable = kivdcs::DcsSlotTableData;
