// One resource a driver reported (IoReportResourceUsage), as the kernel keeps it: what hosts and tests
// read back, and what a foreign owner can be given to make a report conflict.
#pragma once

#include <cstdint>

#include "platform/nt/NtTypes.h"

namespace nt {

struct ResourceClaim {
    UCHAR type = 0;   // CmResourceTypePort, CmResourceTypeInterrupt or CmResourceTypeMemory
    UCHAR share = 0;  // CmResourceShare...
    USHORT flags = 0;
    INTERFACE_TYPE interfaceType = Internal;
    ULONG busNumber = 0;
    // Ports and memory: the range. Interrupts: start = level, length = 1, vector and affinity apart.
    uint64_t start = 0;
    uint64_t length = 0;
    ULONG vector = 0;
    ULONG affinity = 0;

    bool operator==(const ResourceClaim&) const = default;
};

}  // namespace nt
