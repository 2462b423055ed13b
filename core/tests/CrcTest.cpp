/*
 * Tests the table-driven CalculateCRC against fixed check values and against bitwiseCrc, a
 * bit-at-a-time version of the same reflected CRC: the register starts at 0xFFFF, the polynomial
 * is 0x8408 and the result is inverted. Both the pointer-and-length overload and the span overload
 * are covered. So are lengths of zero or below, a null pointer and an empty span, all of which
 * give 0. A seeded random buffer supplies frames of several lengths, and each frame is also
 * checked with its CRC appended, to show the constant value a receiver checks for.
 */
#include <climits>
#include <numeric>
#include <random>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/channel/CalculateCRC.h"

namespace {

// Views the characters as bytes in place, without the terminating null.
std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The CRC computed bit by bit, straight from the definition, without the table.
uint16_t bitwiseCrc(std::span<const uint8_t> data) {
    uint16_t reg = 0xFFFF;
    for (uint8_t byte : data) {
        // The register is reflected, so each byte goes into the low bits and the loop shifts
        // right, applying the polynomial whenever a 1 falls out.
        reg ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) ? static_cast<uint16_t>((reg >> 1) ^ 0x8408) : reg >> 1;
    }
    // The final inversion also makes an empty input give ~0xFFFF = 0x0000, the same value the
    // lengths of nothing below expect.
    return static_cast<uint16_t>(~reg);
}

TEST(CrcTest, CheckValueAndLengthsOfNothing) {
    const std::string_view check = "123456789";
    const auto* data = reinterpret_cast<const uint8_t*>(check.data());
    EXPECT_EQ(CalculateCRC(data, 9), 0x906E);
    EXPECT_EQ(CalculateCRC(bytesOf(check)), 0x906E);
    EXPECT_EQ(CalculateCRC(data, 8), bitwiseCrc(bytesOf(check.substr(0, 8))));  // the length is honoured

    // INT_MIN and the other negative lengths must not be read as huge sizes; they give 0 just as
    // length 0 does.
    for (int length : {0, -1, -9, INT_MIN}) EXPECT_EQ(CalculateCRC(data, length), 0x0000) << length;
    EXPECT_EQ(CalculateCRC(nullptr, 9), 0x0000);
    EXPECT_EQ(CalculateCRC(std::span<const uint8_t>()), 0x0000);
}

TEST(CrcTest, KnownVectors) {
    std::vector<uint8_t> all(256);
    // Fills the buffer with every byte value once, 0 to 255 in order.
    std::iota(all.begin(), all.end(), 0);
    struct Case {
        std::vector<uint8_t> data;
        uint16_t crc;
    };
    const Case cases[] = {
        {{'A'}, 0xA3F5}, {{'a', 'b', 'c'}, 0x9E25}, {{0x00}, 0xF078}, {{0xFF, 0xFF, 0xFF, 0xFF}, 0x0F47},
        {all, 0x303C},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CalculateCRC(c.data.data(), static_cast<int>(c.data.size())), c.crc) << c.data.size();
    }
}

TEST(CrcTest, AgreesWithTheBitwiseDefinitionAndChecksItsOwnFrames) {
    // A fixed seed makes the random frames the same on every run.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> buffer(5000);
    for (auto& b : buffer) b = static_cast<uint8_t>(byte(random));

    // Starting offsets up to 63 keep frames unaligned; the largest frame ends at 63 + 4096 = 4159,
    // inside the 5000-byte buffer.
    std::uniform_int_distribution<size_t> offset(0, 63);
    for (size_t length :
         {size_t{1}, size_t{2}, size_t{7}, size_t{64}, size_t{255}, size_t{1000}, size_t{4096}}) {
        const std::span<uint8_t> frame(buffer.data() + offset(random), length);
        const uint16_t crc = CalculateCRC(frame.data(), static_cast<int>(frame.size()));
        EXPECT_EQ(crc, bitwiseCrc(frame)) << length;

        // A frame followed by its CRC, low byte first, always leaves the same value behind: what a
        // receiver checks.
        std::vector<uint8_t> sent(frame.begin(), frame.end());
        sent.push_back(static_cast<uint8_t>(crc & 0xFF));
        sent.push_back(static_cast<uint8_t>(crc >> 8));
        // Feeding the CRC back in, low byte first, cancels the frame's contribution, so every
        // length ends at the same residue 0x0F47.
        EXPECT_EQ(CalculateCRC(sent), 0x0F47) << length;
    }
}

}  // namespace
