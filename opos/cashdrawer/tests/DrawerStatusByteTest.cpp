// The drawer's status byte: which bits count for which drawer, and what a change raises.
#include <gtest/gtest.h>

#include "opos/cashdrawer/DrawerStatusByte.h"

namespace {

using namespace opos;
using Updates = std::vector<int32_t>;

TEST(DrawerStatusByteTest, ChangesAndTheUpdatesTheyRaise) {
    // Each row gives the last and the new status byte, the drawer, enabled and power notification,
    // and the updates expected in order. Example: for drawer 1, 0x10 to 0x50 sets the open bit
    // 0x40 while the present bit 0x10 stays, giving {1}.
    struct Case {
        const char* what;
        uint8_t last, now;
        int32_t drawer;
        bool enabled, powerNotify;
        Updates updates;
    } cases[] = {
        {"drawer 1 opens", 0x10, 0x50, 1, true, false, {1}},
        {"drawer 1 closes", 0x50, 0x10, 1, true, false, {0}},
        {"the same bytes say nothing of drawer 2", 0x10, 0x50, 2, true, false, {}},
        {"drawer 2 opens and closes", 0x08, 0x28, 0, true, false, {1}},
        {"drawer 2, any number but 1", 0x28, 0x08, 5, true, false, {0}},
        {"disabled: no updates", 0x10, 0x50, 1, false, true, {}},
        {"drawer 1 goes away with power notification", 0x10, 0x00, 1, true, true, {1, 2002}},
        {"drawer 1 comes back", 0x00, 0x10, 1, true, true, {0, 2001}},
        {"presence changes without power notification", 0x00, 0x10, 1, true, false, {0}},
        {"open to absent: neither open nor closed news, but power", 0x50, 0x00, 1, true, true, {2002}},
        {"reporting bit alone changes nothing", 0x10, 0x14, 1, true, true, {}},
    };
    // A failing row reports its `what`, so one loop covers every case.
    for (const Case& c : cases) {
        EXPECT_EQ(compareStatusBytes(c.last, c.now, c.drawer, c.enabled, c.powerNotify).updates, c.updates)
            << c.what;
    }
}

// Any byte with bit 0x80, 0x02 or 0x01 set is rejected. Drawer 1 uses present 0x10 and open 0x40;
// drawer 0 uses present 0x08, and drawer 2 opens on 0x20.
TEST(DrawerStatusByteTest, BytesWithTheLowOrHighBitsAreNoStatus) {
    for (uint8_t b : {0x81, 0x80, 0x02, 0x01, 0xFF}) EXPECT_FALSE(isStatusByte(b)) << int(b);
    for (uint8_t b : {0x00, 0x10, 0x7C}) EXPECT_TRUE(isStatusByte(b)) << int(b);
    EXPECT_EQ(drawerBits(1).present, 0x10);
    EXPECT_EQ(drawerBits(1).open, 0x40);
    EXPECT_EQ(drawerBits(0).present, 0x08);
    EXPECT_EQ(drawerBits(2).open, 0x20);
}

}  // namespace
