// An NVRAM reached through ports: the address is written to 0x75 (high byte) and 0x74 (low byte), then
// the cell is read or written at 0x76. Each port is a byte register: a 16-bit write to it takes only
// the low byte (so writing the low address as a word does not clear the high address) and a 16-bit
// read answers 0xFF in the high byte. Addresses past the chip read 0xFF and are not written.
#pragma once

#include <cstdint>
#include <mutex>

#include "sim/machine/PortBus.h"
#include "sim/machine/PortDevice.h"
#include "sim/nvram/NvramStore.h"

namespace sim {

class PortNvram : public PortDevice {
  public:
    // `store` (borrowed) must be unbanked; cell n is at address n.
    explicit PortNvram(NvramStore& store);

    bool install(PortBus& bus);
    uint16_t address() const;

    uint8_t in8(uint16_t port) override;
    void out8(uint16_t port, uint8_t value) override;
    uint16_t in16(uint16_t port) override;
    void out16(uint16_t port, uint16_t value) override;

  private:
    NvramStore& store_;
    mutable std::mutex mu_;
    uint16_t address_ = 0;
};

}  // namespace sim
