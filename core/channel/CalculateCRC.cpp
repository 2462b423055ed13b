/*
 * Computes the link's CRC-16/X-25 one byte at a time through the precomputed table.
 */
#include "core/channel/CalculateCRC.h"

#include "core/channel/CrcTable.h"

uint16_t CalculateCRC(std::span<const uint8_t> data) {
    uint16_t crc = 0xFFFF;
    for (const uint8_t byte : data)
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ byte) & 0xFFu]);
    return static_cast<uint16_t>(crc ^ 0xFFFF);
}

uint16_t CalculateCRC(const uint8_t* data, int length) {
    // Empty span input gives 0x0000 as well (0xFFFF complemented).
    if (!data || length <= 0) return 0x0000;
    return CalculateCRC(std::span<const uint8_t>(data, static_cast<size_t>(length)));
}
