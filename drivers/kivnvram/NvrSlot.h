// The NVRAM driver's slot records and driver-global data (the driver object's extension, zeroed at
// load). Slot n is index n; slot 0 is never used.
#pragma once

#include <cstdint>

#include "drivers/kivnvram/NvrCodes.h"
#include "drivers/kivnvram/NvrWire.h"
#include "platform/nt/Nt.h"

namespace kivnvram {

struct NvramSlot {
    // What the probe found: the card's adapter id (option select) or a small number (ISA).
    uint16_t kind;
    uint16_t present;
    uint32_t windowBase;
    uint32_t ioBase;
    uint32_t size;
    // Physical address of NVRAM offset 0 (the port method: the first port address).
    uint32_t nvramAddress;
    volatile uint8_t* mapped;
    uint32_t mappedLength;
    uint32_t areaBase;
    uint32_t skipStart;
    uint32_t skipLength;
    uint32_t pageSize;
    uint32_t pageCount;
    uint16_t accessMethod;
    // 0 until mapped, 0x0100 usable, 0x8113 bad registry entry, 0xC1FA the mapping failed.
    uint16_t status;
    NvrArea areas[kAreas];
    uint16_t nvramType;
    // Serialises one slot's transfers: a bank register is written and then used by the same transfer.
    nt::FAST_MUTEX lock;
};

struct NvrGlobals {
    NvramSlot slots[kSlots];
    uint32_t firstSlot;
    uint32_t lastSlot;
    // The 24-byte block of non-paged pool the driver takes at entry: where the machine id is put
    // together, under idLock.
    uint8_t* idBlock;
    nt::FAST_MUTEX idLock;
};

inline constexpr char kGlobalsId = 'N';

}  // namespace kivnvram
