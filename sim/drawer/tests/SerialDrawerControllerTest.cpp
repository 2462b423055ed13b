// The drawer microcontroller's answers to the command bytes.
#include <gtest/gtest.h>

#include "sim/drawer/SerialDrawerController.h"

namespace {

using sim::SerialDrawerController;
using Bytes = std::vector<uint8_t>;

TEST(SerialDrawerControllerTest, CommandsAndTheirAnswers) {
    SerialDrawerController c(true, true);
    EXPECT_EQ(c.receive(Bytes{0x06}), Bytes{0x18});  // both present, closed, quiet
    EXPECT_EQ(c.receive(Bytes{0x07}), Bytes{});      // opens drawer 1, says nothing
    EXPECT_EQ(c.receive(Bytes{0x06}), Bytes{0x58});
    EXPECT_EQ(c.receive(Bytes{0x1B, 0x06}), Bytes{0x5C});  // reporting on: says so at once
    EXPECT_EQ(c.receive(Bytes{0x1B}), Bytes{});            // an escape split across reads
    EXPECT_EQ(c.receive(Bytes{0x07}), Bytes{0x7C});        // drawer 2 opens
    EXPECT_EQ(c.closeByHand(1), Bytes{0x3C});
    EXPECT_EQ(c.closeByHand(1), Bytes{});  // already closed
    EXPECT_EQ(c.closeByHand(2), Bytes{0x1C});
    EXPECT_EQ(c.receive(Bytes{0x1B, 0x06, 0x06}), (Bytes{0x18}));  // reporting off, then a request
}

TEST(SerialDrawerControllerTest, AnAbsentDrawerNeverOpens) {
    SerialDrawerController c(false, false);
    EXPECT_EQ(c.receive(Bytes{0x07, 0x06}), Bytes{0x00});
    EXPECT_FALSE(c.isOpen(1));
    EXPECT_EQ(c.receive(Bytes{0x1B, 0x06}), Bytes{0x04});
    EXPECT_EQ(c.setPresent(1, true), Bytes{0x14});
}

}  // namespace
