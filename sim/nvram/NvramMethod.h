// How the host reaches an NVRAM: the numbers are the access methods the NVRAM driver records. Written
// here apart from the driver's (contracts/NvramRequests.h) on purpose: the simulated NVRAM is the
// hardware the driver is tested against.
#pragma once

#include <cstdint>

namespace sim {

enum class NvramMethod : uint16_t {
    Mapped = 0,  // the NVRAM is plain memory at a physical address
    Ports = 1,   // address ports 0x74 (low) / 0x75 (high), data port 0x76
    Banked4K =
        2,  // 8 KB at a physical address: bank 0 always in the first 4 KB, the selected bank in the second
    Banked2K = 3,  // 2 KB at a physical address showing the selected 2 KB bank
    None = 0xFFFF,
};

}  // namespace sim
