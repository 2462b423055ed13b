// The real-time clock's CMOS RAM behind index port 0x70 and data port 0x71: 128 registers, and an
// extended bank that replaces registers 0x40-0x7F while bit 4 of register A (0x0A) is set. Bit 7 of
// the index (the NMI mask) is not part of the register number. The clock itself does not run: the
// registers hold what the description gave them and what the host writes.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "sim/machine/PortBus.h"
#include "sim/machine/PortDevice.h"

namespace sim {

class CmosRam : public PortDevice {
  public:
    CmosRam(const std::array<uint8_t, 128>& registers, const std::array<uint8_t, 64>& extended);

    bool install(PortBus& bus);

    // Direct looks for tests (no index change): the standard bank, and the extended bank's register
    // 0x40 + n at n.
    uint8_t reg(uint8_t index) const;
    uint8_t extendedReg(uint8_t index) const;

    uint8_t in8(uint16_t port) override;
    void out8(uint16_t port, uint8_t value) override;

  private:
    uint8_t& cell(uint8_t index);

    mutable std::mutex mu_;
    std::array<uint8_t, 128> registers_;
    std::array<uint8_t, 64> extended_;
    uint8_t index_ = 0;
};

}  // namespace sim
