#include "sim/sio/LinkCrc.h"

namespace sim::sio {

uint16_t linkCrc(std::span<const uint8_t> bytes) {
    // Bit by bit: the link's frames are short, and a second, independent way of computing the check
    // keeps the host's table-driven one honest.
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return static_cast<uint16_t>(~crc);
}

}  // namespace sim::sio
