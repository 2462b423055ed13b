// A card of a machine description in one expression: its kind and place first, then only what differs
// from the defaults (interrupt line, I/O base, NVRAM). Tests and tools that describe terminals in code
// use it instead of filling the struct field by field.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "sim/machine/MachineDescription.h"

namespace sim {

class CardBuilder {
  public:
    static CardBuilder isa(uint16_t base, uint32_t window) {
        return CardBuilder(CardKind::Isa, window).ioBase(base);
    }
    static CardBuilder idPort(uint16_t base, uint16_t id, uint32_t window) {
        CardBuilder b(CardKind::IdentificationPort, window);
        b.card_.adapterId = id;
        return b.ioBase(base);
    }
    // The I/O base keeps the struct's default unless set.
    static CardBuilder optionSelect(unsigned slot, uint16_t id, uint32_t window) {
        CardBuilder b(CardKind::OptionSelect, window);
        b.card_.slot = slot;
        b.card_.adapterId = id;
        return b;
    }

    CardBuilder& irq(unsigned line) {
        card_.irq = line;
        return *this;
    }
    CardBuilder& ioBase(uint16_t base) {
        card_.ioBase = base;
        return *this;
    }
    // ISA cards: the physical address of the NVRAM's bank pair.
    CardBuilder& nvramAt(uint32_t address) {
        card_.nvram.address = address;
        return *this;
    }
    CardBuilder& nvramFile(std::string file) {
        card_.nvram.file = std::move(file);
        return *this;
    }
    CardBuilder& machineId(std::string id) {
        card_.nvram.machineId = std::move(id);
        return *this;
    }
    CardBuilder& noNvram() {
        card_.nvram.present = false;
        return *this;
    }

    operator MachineDescription::Card() const { return card_; }

  private:
    CardBuilder(CardKind kind, uint32_t window) {
        card_.kind = kind;
        card_.window = window;
    }

    MachineDescription::Card card_;
};

}  // namespace sim
