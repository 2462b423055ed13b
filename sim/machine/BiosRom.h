// The BIOS ROM at 0xF0000-0xFFFFF. Of its contents only two bytes matter to the system: the BIOS
// identification byte at 0xFE000 and the machine model byte at 0xFFFFE; the rest reads 0xFF. The
// region is read-only on the access path; writes through a mapping are not prevented.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/machine/PhysicalMemory.h"

namespace sim {

class BiosRom {
  public:
    BiosRom(uint8_t biosIdByte, uint8_t modelByte);

    bool install(PhysicalMemory& memory);
    uint8_t at(uint32_t phys) const;

  private:
    std::unique_ptr<uint8_t[]> bytes_;
};

}  // namespace sim
