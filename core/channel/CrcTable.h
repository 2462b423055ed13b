// The byte table of the serial link's frame check sequence, CRC-16/X-25: entry i is the register after
// shifting the byte i through the reflected polynomial 0x8408 (x^16 + x^12 + x^5 + 1, bits taken least
// significant first). Made by the compiler, checked here against entries of the well-known table.
#pragma once

#include <array>
#include <cstdint>

inline constexpr uint16_t kCrc16ReflectedPolynomial = 0x8408;

constexpr std::array<uint16_t, 256> makeCrc16Table() {
    std::array<uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned reg = byte;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1u) ? (reg >> 1) ^ kCrc16ReflectedPolynomial : reg >> 1;
        table[byte] = static_cast<uint16_t>(reg);
    }
    return table;
}

inline constexpr std::array<uint16_t, 256> kCrc16Table = makeCrc16Table();

static_assert(kCrc16Table[0x00] == 0x0000);
static_assert(kCrc16Table[0x01] == 0x1189);
static_assert(kCrc16Table[0x02] == 0x2312);
static_assert(kCrc16Table[0x80] == 0x8408);
static_assert(kCrc16Table[0xFF] == 0x0F78);
