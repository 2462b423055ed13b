// The pseudo-terminal the drawer answers behind: its slave side is the serial port's device.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
