/*
 * A PortDevice on ports 0x74-0x76 that keeps a 16-bit address latch, set one byte at a time
 * through the two address ports, and reads or writes the store cell at that address through the
 * data port. mu_ makes each access atomic against the others, so writing 0x12 to 0x75 and then
 * 0x34 to 0x74 leaves address 0x1234.
 */
#include "sim/nvram/PortNvram.h"

#include "sim/machine/PortMap.h"

namespace sim {

PortNvram::PortNvram(NvramStore& store) : store_(store) {}

bool PortNvram::install(PortBus& bus) {
    return bus.claim(board::kNvramAddressLow, 3, *this);
}

uint16_t PortNvram::address() const {
    std::lock_guard lock(mu_);
    return address_;
}

uint8_t PortNvram::in8(uint16_t port) {
    std::lock_guard lock(mu_);
    switch (port) {
        case board::kNvramAddressLow:
            return static_cast<uint8_t>(address_);
        case board::kNvramAddressHigh:
            return static_cast<uint8_t>(address_ >> 8);
        // Only the data port reaches here. The address does not advance, so successive data
        // accesses hit the same cell.
        default:
            return store_.read(address_);
    }
}

void PortNvram::out8(uint16_t port, uint8_t value) {
    std::lock_guard lock(mu_);
    switch (port) {
        case board::kNvramAddressLow:
            address_ = static_cast<uint16_t>((address_ & 0xFF00) | value);
            break;
        case board::kNvramAddressHigh:
            address_ = static_cast<uint16_t>((address_ & 0x00FF) | (value << 8));
            break;
        default:
            store_.write(address_, value);
            break;
    }
}

uint16_t PortNvram::in16(uint16_t port) {
    return static_cast<uint16_t>(0xFF00 | in8(port));
}

void PortNvram::out16(uint16_t port, uint16_t value) {
    out8(port, static_cast<uint8_t>(value));
}

}  // namespace sim
