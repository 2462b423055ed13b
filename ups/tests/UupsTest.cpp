// The UPS library against UPS interfaces of a simulated HID bus: finding the UPS by its serial among
// others, the status request and reads, a UPS pulled out while a read waits.
#include <gtest/gtest.h>

#include <future>

#include "ups/UUPS.h"
#include "ups/tests/UpsFixture.h"

namespace {

using upstest::Eventually;

TEST(Uups, OpensTheUpsWithTheSerialAndReadsItsStatus) {
    upstest::UpsBus bus({"UP1", "UP2"});
    UUPS ups;
    EXPECT_EQ(*ups.getUPSStatus(), 0);  // before any read
    EXPECT_EQ(ups.sendUPSStatusRequest(), 5);
    EXPECT_EQ(ups.readUPS(), 4);

    ASSERT_EQ(ups.init("UP2"), 0);
    EXPECT_STREQ(ups.getSerialNumber(), "UP2");
    // The UPS with the other serial, and the interface that is no UPS, were closed again: nobody holds
    // them open, so an open that shares nothing succeeds.
    for (const char* name : {"\\\\.\\HID#UPS0", "\\\\.\\HID#SCANNER"}) {
        plat::Handle alone = plat::kNullHandle;
        EXPECT_EQ(plat::createFile(name, plat::GENERIC_READ | plat::GENERIC_WRITE, 0, false, alone), 0u)
            << name;
        plat::closeHandle(alone);
    }
    plat::Handle shared = plat::kNullHandle;
    EXPECT_EQ(plat::createFile("\\\\.\\HID#UPS1", plat::GENERIC_READ | plat::GENERIC_WRITE, 0, false, shared),
              plat::ERROR_SHARING_VIOLATION);
    ASSERT_EQ(ups.sendUPSStatusRequest(), 0);
    const auto written = bus.hids[1]->writtenReports();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], (std::vector<uint8_t>{0x00, 0x00, 0x20, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(bus.hids[0]->writtenReports().empty());

    ASSERT_EQ(ups.readUPS(), 0);
    EXPECT_EQ(*ups.getUPSStatus(), 0);
    bus.ups[1]->setStatus(0x05);
    ASSERT_EQ(ups.readUPS(), 0);
    EXPECT_EQ(*ups.getUPSStatus(), 0x05);

    // A second init opens it anew.
    ASSERT_EQ(ups.init("UP1"), 0);
    EXPECT_STREQ(ups.getSerialNumber(), "UP1");
    EXPECT_EQ(ups.sendUPSStatusRequest(), 0);
    EXPECT_EQ(bus.hids[0]->writtenReports().size(), 1u);
}

TEST(Uups, ASerialNoUpsHasLeavesItClosed) {
    upstest::UpsBus bus({"UP1"});
    UUPS ups;
    EXPECT_EQ(ups.init("UP9"), 1);
    EXPECT_EQ(ups.readUPS(), 4);
    EXPECT_EQ(ups.sendUPSStatusRequest(), 5);
    // An earlier success does not survive a failed init.
    ASSERT_EQ(ups.init("UP1"), 0);
    EXPECT_EQ(ups.init("SC1"), 1);  // the scanner's serial: it is no UPS
    EXPECT_EQ(ups.readUPS(), 4);
}

TEST(Uups, UnpluggedWhileAReadWaits) {
    upstest::UpsBus bus({"UP1"});
    UUPS ups;
    ASSERT_EQ(ups.init("UP1"), 0);
    ASSERT_EQ(ups.sendUPSStatusRequest(), 0);
    ASSERT_EQ(ups.readUPS(), 0);  // the answer to the request
    auto read = std::async(std::launch::async, [&] { return ups.readUPS(); });
    ASSERT_TRUE(Eventually([&] { return bus.hids[0]->pendingReads() == 1; }));
    bus.bus().setPlugged("HID#UPS0", false);
    EXPECT_EQ(read.get(), 4);
    EXPECT_EQ(ups.readUPS(), 4);  // at once: the handle is closed
    EXPECT_EQ(bus.hids[0]->pendingReads(), 0u);

    // Back in, a new init serves it again.
    bus.bus().setPlugged("HID#UPS0", true);
    ASSERT_EQ(ups.init("UP1"), 0);
    EXPECT_EQ(ups.sendUPSStatusRequest(), 0);
    EXPECT_EQ(ups.readUPS(), 0);
}

TEST(Uups, CancelEndsAWaitingRead) {
    upstest::UpsBus bus({"UP1"});
    UUPS ups;
    ASSERT_EQ(ups.init("UP1"), 0);
    auto read = std::async(std::launch::async, [&] { return ups.readUPS(); });
    ASSERT_TRUE(Eventually([&] { return bus.hids[0]->pendingReads() == 1; }));
    ups.cancelRead();
    EXPECT_EQ(read.get(), 4);
}

}  // namespace
