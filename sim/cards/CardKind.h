// The three ways an SIO adapter card shows itself to a probe.
#pragma once

namespace sim {

enum class CardKind {
    Isa,                 // configuration bytes at I/O base 0x220, 0x260 or 0x2A0
    IdentificationPort,  // an id at I/O base + 0x18, bases 0x600, 0x640, 0x680, 0x6C0
    OptionSelect,        // an adapter id in the option-select registers of its slot
};

}  // namespace sim
