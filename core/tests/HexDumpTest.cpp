/*
 * Checks the hex dump's row layout: 16 bytes per row in two groups of eight around a dash, then a
 * character column where unprintable bytes show as dots. A short last row is padded with fillers,
 * and offsets are four hex digits. The titled form adds a DATA header line and a closing blank
 * line.
 */
#include "core/log/HexDump.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

// Values wrap at 256 because the vector holds uint8_t.
std::vector<uint8_t> counting(size_t length, uint8_t first = 0) {
    std::vector<uint8_t> bytes(length);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// clHexRows hands each row to the callback, and they are collected in order.
std::vector<std::string> rows(const std::vector<uint8_t>& data, bool withOffset) {
    std::vector<std::string> lines;
    clHexRows(data, withOffset, [&lines](std::string_view row) { lines.emplace_back(row); });
    return lines;
}

TEST(HexDump, RowsFillTheLastRowBelowTheLimit) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        bool withOffset;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, true, {}},
        {"twenty bytes: the second row holds 4 bytes and 12 fillers",
         counting(20, 0x3E),
         true,
         {"0000: 3E 3F 40 41 42 43 44 45 - 46 47 48 49 4A 4B 4C 4D  | >?@ABCDEFGHIJKLM\n",
          "0010: 4E 4F 50 51 -- -- -- -- - -- -- -- -- -- -- -- --  | NOPQ            \n"}},
        {"one whole row is not filled",
         counting(16, 0x7C),
         true,
         {"0000: 7C 7D 7E 7F 80 81 82 83 - 84 85 86 87 88 89 8A 8B  | |}~.............\n"}},
        {"without the offset column (the trace's window lines)",
         {0x00, 0x41, 0x0A},
         false,
         {"00 41 0A -- -- -- -- -- - -- -- -- -- -- -- -- --  | .A.             \n"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rows(c.data, c.withOffset), c.expected) << c.name;
    }
}

TEST(HexDump, LongDumpsAreNotFilledAndOffsetsWrap) {
    // Fillers stop for long dumps: 65'519 bytes still end in a padded 15-byte row, while 65'521
    // bytes end in a one-byte row with none.
    auto below = rows(counting(65'519), true);
    EXPECT_EQ(below.back(), "FFE0: E0 E1 E2 E3 E4 E5 E6 E7 - E8 E9 EA EB EC ED EE --  | ............... \n");

    auto at = rows(counting(65'521), true);
    EXPECT_EQ(at.back(), "FFF0: F0  | .\n");

    // 65'556 bytes make 4096 full rows plus a 4-byte row. Row 4096 starts at 65'536, which is
    // printed as 0000 because the offset keeps four hex digits, and its bytes restart at 00 as the
    // counting wraps.
    auto past = rows(counting(65'536 + 20), true);
    ASSERT_EQ(past.size(), 4098u);
    EXPECT_EQ(past[4096], "0000: 00 01 02 03 04 05 06 07 - 08 09 0A 0B 0C 0D 0E 0F  | ................\n");
    EXPECT_EQ(past[4097], "0010: 10 11 12 13  | ....\n");
}

TEST(HexDump, TitledDumpAsTheLogFileHoldsIt) {
    const std::vector<uint8_t> data = {'h', 'i'};
    EXPECT_EQ(clHexDump("Object Data", data),
              "\nDATA: \"Object Data\"  Size: 2\n\n"
              "0000: 68 69 -- -- -- -- -- -- - -- -- -- -- -- -- -- --  | hi              \n"
              "\n");
    EXPECT_EQ(clHexHeader(nullptr, 7), "\nDATA: \"???\"  Size: 7\n\n");
}

}  // namespace
