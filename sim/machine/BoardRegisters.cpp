/*
 * Holds two 256-register banks, each behind an index port and a data port claimed on the PortBus.
 * A write to an index port selects a register, and data-port reads and writes then act on that
 * register. One mutex serializes port traffic and the accessors, so index and data stay paired
 * under concurrent use. Because the indexes are uint8_t, every index stays inside its 256-entry
 * array.
 */
#include "sim/machine/BoardRegisters.h"

#include "sim/machine/PortMap.h"

namespace sim {

BoardRegisters::BoardRegisters(const std::array<uint8_t, 256>& primary, const std::array<uint8_t, 256>& aux)
    : primary_(primary), aux_(aux) {}

bool BoardRegisters::install(PortBus& bus) {
    // Each claim covers two ports starting at an index port. The && skips the aux claim when the
    // primary claim fails, but leaves any primary claim that did succeed in place.
    return bus.claim(board::kBoardIndex, 2, *this) && bus.claim(board::kBoardAuxIndex, 2, *this);
}

uint8_t BoardRegisters::primary(uint8_t index) const {
    std::lock_guard lock(mu_);
    return primary_[index];
}

uint8_t BoardRegisters::aux(uint8_t index) const {
    std::lock_guard lock(mu_);
    return aux_[index];
}

uint8_t BoardRegisters::primaryIndex() const {
    std::lock_guard lock(mu_);
    return primaryIndex_;
}

uint8_t BoardRegisters::in8(uint16_t port) {
    std::lock_guard lock(mu_);
    switch (port) {
        case board::kBoardIndex:
            return primaryIndex_;
        case board::kBoardData:
            return primary_[primaryIndex_];
        case board::kBoardAuxIndex:
            return auxIndex_;
        default:
            // Any port not matched above is treated as the aux data port.
            return aux_[auxIndex_];
    }
}

void BoardRegisters::out8(uint16_t port, uint8_t value) {
    std::lock_guard lock(mu_);
    switch (port) {
        case board::kBoardIndex:
            primaryIndex_ = value;
            break;
        case board::kBoardData:
            primary_[primaryIndex_] = value;
            break;
        case board::kBoardAuxIndex:
            auxIndex_ = value;
            break;
        default:
            // As in in8, the port left to the default case writes the aux register that the aux
            // index selects.
            aux_[auxIndex_] = value;
            break;
    }
}

}  // namespace sim
