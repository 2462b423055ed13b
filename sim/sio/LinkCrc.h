// The frame check sequence of the serial link: CRC-16/X-25 (reflected 0x1021, initial 0xFFFF, result
// complemented), sent low byte first. The card's devices compute it the way the host does.
#pragma once

#include <cstdint>
#include <span>

namespace sim::sio {

uint16_t linkCrc(std::span<const uint8_t> bytes);

}  // namespace sim::sio
