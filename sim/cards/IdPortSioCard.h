// An identification-port card at I/O base 0x600, 0x640, 0x680 or 0x6C0: its id answers at base + 0x18
// (a word), its window-select byte at base + 0x10, its registers (CardRegisterBlock) at base + 0..3.
// Other ports of its 32 read 0.
#pragma once

#include <memory>
#include <string>

#include "sim/cards/CardRegisterBlock.h"
#include "sim/cards/SioCard.h"

namespace sim {

class IdPortSioCard : public SioCard {
  public:
    static std::unique_ptr<IdPortSioCard> create(const MachineDescription::Card& description,
                                                 std::string* error);

    uint8_t in8(uint16_t port) override;
    void out8(uint16_t port, uint8_t value) override;

  private:
    IdPortSioCard(const MachineDescription::Card& description, uint8_t windowSelect);
    bool installPorts(PortBus& ports, std::string* error) override;
    NvramPlan nvramPlan() const override;

    const uint8_t windowSelect_;
    CardRegisterBlock registers_;
};

}  // namespace sim
