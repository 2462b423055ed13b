// What the NVRAM driver knows of the machine beyond its request interface
// (contracts/NvramRequests.h): where the system board's NVRAM keeps the machine id.
#pragma once

#include <cstdint>

#include "contracts/NvramRequests.h"

namespace kivnvram {

// The machine id: 24 bytes at these offsets of the system-board NVRAM's mapped page.
inline constexpr uint32_t kMachineIdOffset = 4048;
inline constexpr uint32_t kMachineIdLength = 24;

}  // namespace kivnvram
