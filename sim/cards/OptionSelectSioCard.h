// A card on the option-select bus: while its slot is selected for setup it answers its adapter id and
// option bytes (register 2 places its window and line, register 5 its I/O base in 1 KB steps). Ids
// 0xEFCB and 0x917D also have the register block (CardRegisterBlock) at their I/O base; the others have
// no ports of their own (0xFFE2's NVRAM answers at 0x74-0x76).
#pragma once

#include <array>
#include <memory>
#include <string>

#include "sim/cards/CardRegisterBlock.h"
#include "sim/cards/SioCard.h"
#include "sim/machine/PosDevice.h"

namespace sim {

class OptionSelectSioCard : public SioCard, public PosDevice {
  public:
    static std::unique_ptr<OptionSelectSioCard> create(const MachineDescription::Card& description,
                                                       std::string* error);

    unsigned slot() const { return description().slot; }
    uint8_t posRegister(unsigned index) const override;

    uint8_t in8(uint16_t port) override;
    void out8(uint16_t port, uint8_t value) override;

  private:
    OptionSelectSioCard(const MachineDescription::Card& description, const std::array<uint8_t, 8>& pos,
                        bool hasPorts);
    bool installPorts(PortBus& ports, std::string* error) override;
    NvramPlan nvramPlan() const override;

    const std::array<uint8_t, 8> pos_;
    const bool hasPorts_;
    CardRegisterBlock registers_;
};

}  // namespace sim
