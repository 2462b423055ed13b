// The CRC of the area header: CRC-16/X-25 (register from 0xFFFF, bytes least significant bit first,
// result complemented), the same function as the link's frame check. "123456789" gives 0x906E.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivnvram {

uint16_t NvrCrc(const uint8_t* data, size_t length);

}  // namespace kivnvram
