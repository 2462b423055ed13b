// The CRC-16/X-25 table (reflected polynomial 0x8408), made at compile time.
#pragma once

#include <array>
#include <cstdint>

namespace kivnvram {

inline constexpr std::array<uint16_t, 256> kCrcTable = [] {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
        table[i] = crc;
    }
    return table;
}();

}  // namespace kivnvram
