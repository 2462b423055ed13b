/*
 * Answers the option-select setup ports and the register window. Writes to the two setup ports
 * only latch them. Reads of the window go through posRegister(), which answers with the system
 * board's id or asks the device in the selected slot. One mutex guards both setup bytes and the
 * slot table.
 */
#include "sim/machine/OptionSelectBus.h"

#include "sim/machine/PortMap.h"

namespace sim {

OptionSelectBus::OptionSelectBus(uint16_t systemBoardId) : systemBoardId_(systemBoardId) {}

bool OptionSelectBus::install(PortBus& bus) {
    return bus.claim(board::kSystemBoardSetup, 1, *this) && bus.claim(board::kAdapterSetup, 1, *this) &&
           bus.claim(board::kPosRegisters, board::kPosRegisterCount, *this);
}

bool OptionSelectBus::plug(unsigned slot, PosDevice& device) {
    std::lock_guard lock(mu_);
    // Slot 0 of the table is never used, so valid numbers are 1 through kOptionSelectSlots.
    if (slot < 1 || slot > board::kOptionSelectSlots || slots_[slot] != nullptr) return false;
    slots_[slot] = &device;
    return true;
}

bool OptionSelectBus::systemBoardSelected() const {
    std::lock_guard lock(mu_);
    return (boardSetup_ & 0x80) == 0;
}

unsigned OptionSelectBus::selectedSlot() const {
    std::lock_guard lock(mu_);
    if ((boardSetup_ & 0x80) == 0) return 0;
    // For example, adapterSetup_ 0x0B has bit 3 set and low bits 3, giving slot 4.
    return (adapterSetup_ & 0x08) != 0 ? (adapterSetup_ & 0x07) + 1u : 0u;
}

uint8_t OptionSelectBus::posRegister(unsigned index) const {
    // Takes no lock itself; in8 calls it with mu_ held.
    if ((boardSetup_ & 0x80) == 0) {
        // The id is little-endian across the first two registers: 0xEFCB reads 0xCB at index 0 and
        // 0xEF at index 1.
        if (index == 0) return static_cast<uint8_t>(systemBoardId_);
        if (index == 1) return static_cast<uint8_t>(systemBoardId_ >> 8);
        return 0xFF;
    }
    if ((adapterSetup_ & 0x08) == 0) return 0xFF;
    const PosDevice* device = slots_[(adapterSetup_ & 0x07) + 1u];
    return device != nullptr ? device->posRegister(index) : 0xFF;
}

uint8_t OptionSelectBus::in8(uint16_t port) {
    std::lock_guard lock(mu_);
    if (port == board::kSystemBoardSetup) return boardSetup_;
    if (port == board::kAdapterSetup) return adapterSetup_;
    return posRegister(port - board::kPosRegisters);
}

// Writes to the register window fall through both tests and change nothing.
void OptionSelectBus::out8(uint16_t port, uint8_t value) {
    std::lock_guard lock(mu_);
    if (port == board::kSystemBoardSetup) boardSetup_ = value;
    if (port == board::kAdapterSetup) adapterSetup_ = value;
}

}  // namespace sim
