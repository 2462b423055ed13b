// I/O base + 0..3 of identification-port cards and of option-select cards with ports: four byte
// registers, where + 3 selects what the data register + 2 is; selection 0x20 makes + 2 the 2 KB NVRAM
// bank register, so a bank switch is "0x20 to + 3, then the bank to + 2". The others (+ 0 and + 1,
// which the communication driver sets to 0 and 8) simply hold what is written. Not locked: the
// owning card serialises its port accesses.
#pragma once

#include <array>
#include <cstdint>

#include "sim/nvram/BankedNvram.h"

namespace sim {

class CardRegisterBlock {
  public:
    // `nvram` (borrowed, may be null): the bank register's NVRAM.
    void attach(BankedNvram* nvram) { nvram_ = nvram; }
    uint8_t read(uint16_t offset) const;
    void write(uint16_t offset, uint8_t value);

  private:
    std::array<uint8_t, 4> registers_{};
    BankedNvram* nvram_ = nullptr;
};

}  // namespace sim
