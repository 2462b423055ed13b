// The "Ioaddr" list both drivers read on ISA machines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/common/IoAddressList.h"

namespace {

using kivdrv::IoAddressList;

struct Slot {
    uint32_t ioBase;
    bool bad;
    bool operator==(const Slot&) const = default;
};

std::vector<Slot> slots(const IoAddressList& list) {
    std::vector<Slot> out;
    for (unsigned n = 1; n <= list.count(); ++n) out.push_back({list.slot(n).ioBase, list.slot(n).bad});
    return out;
}

TEST(IoAddressList, TokensTakeSlotsInOrder) {
    struct Case {
        std::u16string text;
        std::vector<Slot> expected;
    };
    const std::vector<Case> cases = {
        {u"220 2A0", {{0x220, false}, {0x2A0, false}}},
        {u"  220\t260   ", {{0x220, false}, {0x260, false}}},
        {u"220 260 220", {{0x220, false}, {0x260, false}}},             // repeat dropped
        {u"220 220 2a0", {{0x220, false}, {0x2A0, false}}},             // its number taken back
        {u"220 2g0 260", {{0x220, false}, {0, true}, {0x260, false}}},  // not hexadecimal
        {u"300 0220", {{0, true}, {0x220, false}}},                     // unknown base; leading zero
        {u"00000220", {{0x220, false}}},
        {u"100000220", {{0, true}}},  // nine digits would wrap to 0x220
        {u"", {}},
        {u"x x x x x x x x x", std::vector<Slot>(8, {0, true})},  // slots 1 to 8 only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(slots(IoAddressList::parse(c.text)), c.expected);
    }
}

}  // namespace
