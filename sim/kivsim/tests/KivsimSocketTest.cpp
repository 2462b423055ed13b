// kivsim's socket in a runtime directory shared with a group, where a member of the group may make,
// rename and delete entries of its own: what it does there never reaches a file the socket's maker owns.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/nt/Kernel.h"
#include "platform/ui/transport/StagingFolder.h"
#include "sim/kivsim/KivsimServer.h"
#include "sim/machine/Machine.h"
#include "sim/tests/TempDir.h"
#include "tests/support/ReachableByOthers.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using vesktest::kSetpriv;
constexpr uid_t kMember = 65522;
constexpr gid_t kGroup = 65523;

// What the member does the moment the socket is made: a symbolic link to the file goes over its path.
fs::path gDir;
fs::path gVictim;

void memberSwapsInALink(plat::ui::StagingFolder::Made, const fs::path& path) {
    const std::string link = (gDir / "link").string();
    const std::string script =
        "ln -sfn " + gVictim.string() + " " + link + " && mv -fT " + link + " " + path.string();
    std::vector<std::string> argv = {kSetpriv,
                                     "--reuid=" + std::to_string(kMember),
                                     "--regid=" + std::to_string(kMember),
                                     "--groups=" + std::to_string(kGroup),
                                     "--",
                                     "/bin/sh",
                                     "-c",
                                     script};
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, kSetpriv, nullptr, nullptr, cargv.data(), environ) != 0) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// kivsim run by root (as `make run` does) in a directory of root's with the group's write access: the
// member's link never makes the socket's mode that of root's file, and kivsim listens at its name.
TEST(KivsimSocket, ALinkSwappedInAsTheSocketIsMadeNeverTakesItsMode) {
    if (const std::string why = vesktest::whyOtherUsersCannotBePlayed(false); !why.empty())
        GTEST_SKIP() << why;
    simtest::TempDir temp;
    ASSERT_TRUE(temp.ok());
    const fs::path base = fs::path(temp.file("x")).parent_path();
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    gDir = base / "run";
    ASSERT_EQ(::mkdir(gDir.c_str(), 0700), 0);
    ASSERT_EQ(::chown(gDir.c_str(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(gDir.c_str(), 0770), 0);
    gVictim = base / "secret";
    { std::ofstream(gVictim) << "root's"; }
    ASSERT_EQ(::chmod(gVictim.c_str(), 0600), 0);

    sim::MachineDescription description;
    auto machine = sim::Machine::create(description, nullptr);
    ASSERT_TRUE(machine);
    nt::Kernel kernel(*machine);
    plat::ui::StagingFolder::setMadeHook(memberSwapsInALink);
    {
        kivsim::KivsimServer server(kernel, {});
        std::string error;
        const fs::path socket = gDir / "kivsim.sock";
        ASSERT_TRUE(server.listen(socket, error)) << error;
        EXPECT_EQ(modeOf(gVictim) & 07777, 0600u);
        EXPECT_TRUE(S_ISSOCK(modeOf(socket)));
        EXPECT_EQ(modeOf(socket) & 07777, 0660u);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        ::close(fd);
    }
    plat::ui::StagingFolder::setMadeHook(nullptr);
}

}  // namespace
