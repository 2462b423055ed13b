/*
 * Serves CMOS registers through an index port and a data port. A write to the index port latches a
 * register number, and data-port reads and writes reach that register through cell(), which
 * switches to the extended bank while register A's bank-select bit is set. One mutex guards both
 * banks and the latched index.
 */
#include "sim/machine/CmosRam.h"

#include "sim/machine/PortMap.h"

namespace sim {

CmosRam::CmosRam(const std::array<uint8_t, 128>& registers, const std::array<uint8_t, 64>& extended)
    : registers_(registers), extended_(extended) {}

bool CmosRam::install(PortBus& bus) {
    return bus.claim(board::kCmosIndex, 2, *this);
}

uint8_t CmosRam::reg(uint8_t index) const {
    std::lock_guard lock(mu_);
    return registers_[index & 0x7F];
}

uint8_t CmosRam::extendedReg(uint8_t index) const {
    std::lock_guard lock(mu_);
    return extended_[index & 0x3F];
}

uint8_t& CmosRam::cell(uint8_t index) {
    if (index >= board::kCmosExtendedFirst &&
        (registers_[board::kCmosRegisterA] & board::kCmosBankSelect) != 0) {
        return extended_[index - board::kCmosExtendedFirst];
    }
    return registers_[index];
}

uint8_t CmosRam::in8(uint16_t port) {
    std::lock_guard lock(mu_);
    return port == board::kCmosIndex ? index_ : cell(index_);
}

void CmosRam::out8(uint16_t port, uint8_t value) {
    std::lock_guard lock(mu_);
    if (port == board::kCmosIndex) {
        // Bit 7 is dropped, so index_ stays within 0-0x7F and cell() stays inside the 128-entry
        // array.
        index_ = value & 0x7F;
    } else {
        cell(index_) = value;
    }
}

}  // namespace sim
