/*
 * Builds a ROM image of kBiosRomSize bytes that is all 0xFF except the BIOS identification and
 * model bytes given to the constructor, maps it read-only into physical memory, and answers
 * single-byte reads by physical address.
 */
#include "sim/machine/BiosRom.h"

#include <cstring>

#include "sim/machine/PortMap.h"

namespace sim {

BiosRom::BiosRom(uint8_t biosIdByte, uint8_t modelByte)
    : bytes_(std::make_unique<uint8_t[]>(board::kBiosRomSize)) {
    std::memset(bytes_.get(), 0xFF, board::kBiosRomSize);
    bytes_[board::kBiosIdByte - board::kBiosRomBase] = biosIdByte;
    bytes_[board::kModelByte - board::kBiosRomBase] = modelByte;
}

bool BiosRom::install(PhysicalMemory& memory) {
    return memory.addRegion(board::kBiosRomBase, std::span(bytes_.get(), board::kBiosRomSize), nullptr, true);
}

uint8_t BiosRom::at(uint32_t phys) const {
    // Unsigned subtraction wraps for addresses below the base, so one comparison rejects both
    // sides: an address one below kBiosRomBase gives a huge offset and reads 0xFF.
    return phys - board::kBiosRomBase < board::kBiosRomSize ? bytes_[phys - board::kBiosRomBase] : 0xFF;
}

}  // namespace sim
