// How each card's NVRAM is reached and divided, as the probes record it: per option-select adapter id,
// and for the ISA probe's kinds.
#pragma once

#include <array>
#include <cstdint>

#include "drivers/kivnvram/NvrCodes.h"

namespace kivnvram {

struct NvrLayout {
    uint16_t method;
    uint32_t size;
    // The NVRAM address: window + offset, or the fixed address when `fixed`.
    bool fixed;
    uint32_t address;
    uint32_t areaBase;
    uint32_t skipStart;
    uint32_t skipLength;
    uint32_t pageSize;
    uint32_t pageCount;
    uint32_t area0Start;
    uint32_t area0Length;
    uint32_t area2Length;  // area 2 starts at offset 0
    uint16_t nvramType;
};

struct NvrOptionSelectRow {
    uint16_t id;
    NvrLayout layout;
};

inline constexpr std::array<NvrOptionSelectRow, 6> kOptionSelectLayouts = {{
    {0xEFCB, {kMethodBanked2K, 32736, false, 0x800, 0, 0, 0, 2048, 1, 0x7000, 0xFE0, 0x7000, 0}},
    {0x917D, {kMethodBanked2K, 131072, false, 0x800, 0, 0, 0, 2048, 1, 0x1F000, 0xFE0, 0x1F000, 0}},
    {0xE012, {kMethodMapped, 4016, false, 0x840, 0, 0, 0, 0, 0, 0x800, 0x7B0, 0x800, 0}},
    {0xEECE, {kMethodMapped, 5870, true, 0xDC802, 0, 0, 0, 0, 0, 0x1000, 0x6EE, 0x1000, 1}},
    {0xEECF, {kMethodMapped, 5870, true, 0xDC802, 0, 0, 0, 0, 0, 0x1000, 0x6EE, 0x1000, 1}},
    {0xFFE2, {kMethodPorts, 30720, true, 0x800, 0, 0, 0, 0, 0, 0x7000, 0x800, 0x7000, 1}},
}};

// Slot 5's 2 KB banked card on the boards that keep the system NVRAM there.
inline constexpr uint32_t kSlot5AreaBase = 0x800;
inline constexpr uint32_t kSlot5Size = 30688;
inline constexpr uint16_t kSlot5NvramType = 1;
inline constexpr uint32_t kSlot5Area0Length = 0x7E0;

// ISA cards (I/O base 0x220, 0x260, 0x2A0): 4 KB banks from (0xD0 + (b0 & 0x1F)) × 4 KB.
inline constexpr NvrLayout kIsaLayout = {kMethodBanked4K, 32592, true,   0, 16, 3936, 160, 4096, 2,
                                         0x7000,          0xF50, 0x7000, 0};
// Identification-port cards: kind 5 and kind 9.
inline constexpr NvrLayout kIdPortLayout = {kMethodBanked2K, 131072, false,   0x800, 0, 0, 0, 2048, 1,
                                            0x1F000,         0xFE0,  0x1F000, 0};
inline constexpr NvrLayout kIdPortEFCALayout = {kMethodBanked2K, 32768, false,  0x800, 0, 0, 0, 2048, 1,
                                                0x7000,          0xFE0, 0x7000, 0};

// The system-board NVRAM page of kinds 1 and 6: bit 7 of this byte is set at start.
inline constexpr uint32_t kSystemPageMarkByte = 4087;
inline constexpr uint32_t kSystemPageSize = 4096;

}  // namespace kivnvram
