// The option-select bus: a setup register selects the system board (port 0x94, bit 7 clear) or one
// card slot (port 0x96, bit 3 set, slot (value & 7) + 1); while a unit is selected, ports 0x100-0x107
// answer its option-select registers. An empty slot, or no selection, reads 0xFF. Option-select
// register writes are ignored: nothing here is configured by the host.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "sim/machine/PortBus.h"
#include "sim/machine/PortDevice.h"
#include "sim/machine/PosDevice.h"

namespace sim {

class OptionSelectBus : public PortDevice {
  public:
    explicit OptionSelectBus(uint16_t systemBoardId);

    bool install(PortBus& bus);
    // Puts `device` (borrowed) into slot 1-8; fails for a bad or occupied slot.
    bool plug(unsigned slot, PosDevice& device);

    // 0 none, 1-8 a card slot; the system board when systemBoardSelected().
    unsigned selectedSlot() const;
    bool systemBoardSelected() const;

    uint8_t in8(uint16_t port) override;
    void out8(uint16_t port, uint8_t value) override;

  private:
    uint8_t posRegister(unsigned index) const;

    const uint16_t systemBoardId_;
    mutable std::mutex mu_;
    uint8_t boardSetup_ = 0xFF;
    uint8_t adapterSetup_ = 0x00;
    std::array<PosDevice*, 9> slots_{};  // index 1-8
};

}  // namespace sim
