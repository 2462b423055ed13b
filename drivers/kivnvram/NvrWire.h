// The area header the NVRAM driver keeps in the NVRAM itself, in the last 44 bytes of area 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contracts/NvramRequests.h"

namespace kivnvram {

#pragma pack(push, 1)
struct NvrAreaHeader {
    uint16_t length;
    uint32_t size;
    NvrArea areas[3];
    uint16_t crc;  // over bytes 0-41, low byte first
};
#pragma pack(pop)

static_assert(offsetof(NvrAreaHeader, size) == 2);
static_assert(offsetof(NvrAreaHeader, areas) == 6);
static_assert(offsetof(NvrAreaHeader, crc) == 42);
static_assert(sizeof(NvrAreaHeader) == 44);

}  // namespace kivnvram
