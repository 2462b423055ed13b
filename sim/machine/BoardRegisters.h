// The system board's own registers, behind two index/data port pairs: 0x3D6/0x3D7 and 0x3D0/0x3D1,
// 256 registers each. Index ports read back the index last written, so a driver can save and restore
// it. Registers hold what the description gave them; host writes to data ports are kept.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "sim/machine/PortBus.h"
#include "sim/machine/PortDevice.h"

namespace sim {

class BoardRegisters : public PortDevice {
  public:
    BoardRegisters(const std::array<uint8_t, 256>& primary, const std::array<uint8_t, 256>& aux);

    bool install(PortBus& bus);

    uint8_t primary(uint8_t index) const;
    uint8_t aux(uint8_t index) const;
    uint8_t primaryIndex() const;

    uint8_t in8(uint16_t port) override;
    void out8(uint16_t port, uint8_t value) override;

  private:
    mutable std::mutex mu_;
    std::array<uint8_t, 256> primary_;
    std::array<uint8_t, 256> aux_;
    uint8_t primaryIndex_ = 0;
    uint8_t auxIndex_ = 0;
};

}  // namespace sim
