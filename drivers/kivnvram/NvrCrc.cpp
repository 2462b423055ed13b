/*
 * Computes the header CRC one byte per table lookup, starting from 0xFFFF and complementing the
 * final register.
 */
#include "drivers/kivnvram/NvrCrc.h"

#include "drivers/kivnvram/NvrCrcTable.h"

namespace kivnvram {

uint16_t NvrCrc(const uint8_t* data, size_t length) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
    return static_cast<uint16_t>(~crc);
}

}  // namespace kivnvram
