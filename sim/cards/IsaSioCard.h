// An ISA card at I/O base 0x220, 0x260 or 0x2A0: its configuration bytes at base + 0..3 tell where its
// NVRAM bank pair and its window are and which line it interrupts on; base + 1 is also the 4 KB NVRAM
// bank register (it reads back the bank, 0-7). Ports base + 4..11 read 0.
#pragma once

#include <memory>
#include <string>

#include "sim/cards/SioCard.h"

namespace sim {

class IsaSioCard : public SioCard {
  public:
    static std::unique_ptr<IsaSioCard> create(const MachineDescription::Card& description,
                                              std::string* error);

    uint8_t in8(uint16_t port) override;
    void out8(uint16_t port, uint8_t value) override;

  private:
    IsaSioCard(const MachineDescription::Card& description, uint8_t nvramByte, uint8_t windowByte,
               uint8_t irqByte);
    bool installPorts(PortBus& ports, std::string* error) override;
    NvramPlan nvramPlan() const override;

    const uint8_t nvramByte_;
    const uint8_t windowByte_;
    const uint8_t irqByte_;
};

}  // namespace sim
