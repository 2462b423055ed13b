// The pseudo-terminal the drawer answers behind: its slave side is the serial port's device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/testsupport/ManualClock.h"
#include "sim/drawer/PtyDrawer.h"

namespace {

// Whatever mode devpts gives new slaves (0620 with the tty group is usual), the drawer's line is this
// user's alone: nobody else can write a status byte into it or read the commands.
TEST(PtyDrawerTest, TheSlaveIsThisUsersAlone) {
    sim::PtyDrawer drawer;
    ASSERT_TRUE(drawer.ok());
    struct stat st {};
    ASSERT_EQ(::stat(drawer.devicePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, S_IRUSR | S_IWUSR);
}

// Shared with a group (the runtime directory's, when the server's user shares it with store users):
// the group's members may open the line too, nobody else.
TEST(PtyDrawerTest, ASharedSlaveIsTheGroupsToo) {
    const gid_t group = ::getegid();
    sim::PtyDrawer drawer(sim::SerialDrawerController(), group);
    ASSERT_TRUE(drawer.ok());
    struct stat st {};
    ASSERT_EQ(::stat(drawer.devicePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP);
}

// The byte the drawer sends next within `waitMs`, or -1.
int lineByte(int port, int waitMs) {
    pollfd p{port, POLLIN, 0};
    uint8_t b = 0;
    return ::poll(&p, 1, waitMs) == 1 && ::read(port, &b, 1) == 1 ? b : -1;
}

// A delayed drawer's report of a hand waits out the delay on the current clock, not in the hand's
// caller; and removing the drawer ends a delay still running.
TEST(PtyDrawerTest, AHandsReportWaitsOutTheDelayOnTheDrawersThread) {
    plat::ScopedManualClock clock;
    sim::PtyDrawer drawer;
    ASSERT_TRUE(drawer.ok());
    const int port = ::open(drawer.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(port, 0);
    const uint8_t reportingOn[] = {0x1B, 0x06, 0x07};
    ASSERT_EQ(::write(port, reportingOn, sizeof reportingOn), 3);
    EXPECT_EQ(lineByte(port, 10'000), 0x14);
    EXPECT_EQ(lineByte(port, 10'000), 0x54);

    drawer.setDelayMs(1000);
    drawer.closeByHand(1);  // returns at once
    EXPECT_FALSE(drawer.isOpen(1));
    EXPECT_EQ(lineByte(port, 50), -1) << "before the delay";
    clock->advance(1000);
    EXPECT_EQ(lineByte(port, 10'000), 0x14);

    drawer.setDelayMs(600'000);
    drawer.setPresent(1, false);
    drawer.remove();  // ends the delay (the test would hang here otherwise)
    ::close(port);
}

}  // namespace
