/*
 * Backs the four register bytes; offsets past 3 read 0 and their writes are dropped.
 */
#include "sim/cards/CardRegisterBlock.h"

#include "sim/cards/CardRegisters.h"

namespace sim {

uint8_t CardRegisterBlock::read(uint16_t offset) const {
    return offset < registers_.size() ? registers_[offset] : 0;
}

void CardRegisterBlock::write(uint16_t offset, uint8_t value) {
    if (offset >= registers_.size()) return;
    // A data write is a bank switch only while select holds 0x20; 0x45 selects bank 5 and reads
    // back as 0x05.
    if (offset == card::kRegisterData && registers_[card::kRegisterSelect] == card::kSelectBank) {
        value &= 0x3F;  // six bank lines
        if (nvram_) nvram_->selectBank(value);
    }
    registers_[offset] = value;
}

}  // namespace sim
