// The data area of each NVRAM request and answer (offsets from the envelope's data area, which starts
// at envelope byte 8), and the area header kept in the NVRAM itself.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kivnvram {

static_assert(std::endian::native == std::endian::little, "the header and envelope are little-endian");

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

// The last 44 bytes of area 0.
struct NvrAreaHeader {
    uint16_t length;
    uint32_t size;
    NvrArea areas[3];
    uint16_t crc;  // over bytes 0-41, low byte first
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
static_assert(offsetof(NvrAreaHeader, size) == 2);
static_assert(offsetof(NvrAreaHeader, areas) == 6);
static_assert(offsetof(NvrAreaHeader, crc) == 42);
static_assert(sizeof(NvrAreaHeader) == 44);

}  // namespace kivnvram
