// kivsim's socket in a runtime directory shared with a group, where a member of the group may make,
// rename and delete entries of its own: what it does there never reaches a file the socket's maker owns.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/device/RemoteTerminal.h"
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

// In `temp`, made `base` that others may pass, and in it `run`: root's, shared with the group in `mode`,
// as a runtime directory is.
void makeRunDirectory(const simtest::TempDir& temp, mode_t mode, fs::path& base, fs::path& run) {
    ASSERT_TRUE(temp.ok());
    base = fs::path(temp.file("x")).parent_path();
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    run = base / "run";
    ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
    ASSERT_EQ(::chown(run.c_str(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(run.c_str(), mode), 0);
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
    fs::path base;
    ASSERT_NO_FATAL_FAILURE(makeRunDirectory(temp, 0770, base, gDir));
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

// Runs `work` on a thread of its own as the member: raw system calls change the calling thread's
// credentials only (the C library's would change every thread's), and they end with the thread.
void asMember(const std::function<void()>& work, uid_t member = kMember) {
    std::thread([&] {
        const gid_t groups[] = {kGroup};
        if (::syscall(SYS_setgroups, 1, groups) != 0 || ::syscall(SYS_setresgid, -1, kGroup, -1) != 0 ||
            ::syscall(SYS_setresuid, -1, member, -1) != 0) {
            ADD_FAILURE() << "cannot become the member: " << std::strerror(errno);
            return;
        }
        work();
    }).join();
}

// While no kivsim runs, a member of the runtime directory's group listens at kivsim's name with a
// kivsim of its own (one that answers like the real one). The owner's processes never take it for the
// terminal: it is not the directory owner's.
TEST(KivsimSocket, AMembersSocketUnderTheNameIsNoKivsim) {
    if (const std::string why = vesktest::whyOtherUsersCannotBePlayed(false); !why.empty())
        GTEST_SKIP() << why;
    simtest::TempDir temp;
    fs::path base;
    fs::path dir;
    ASSERT_NO_FATAL_FAILURE(makeRunDirectory(temp, 01770, base, dir));

    sim::MachineDescription description;
    auto machine = sim::Machine::create(description, nullptr);
    ASSERT_TRUE(machine);
    nt::Kernel kernel(*machine);
    kivsim::KivsimServer server(kernel, {});
    const fs::path socket = dir / "kivsim.sock";
    std::string error;
    bool listening = false;
    asMember([&] { listening = server.listen(socket, error); });
    ASSERT_TRUE(listening) << error;
    struct stat st {};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, kMember);
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(stop, 0);
    std::thread serving([&] { server.run(stop); });

    uint32_t status = 0;
    const std::shared_ptr<plat::RemoteTerminal> terminal = plat::RemoteTerminal::connect(socket, status);
    EXPECT_FALSE(terminal) << "the member's socket was taken for kivsim";
    EXPECT_EQ(status, plat::ERROR_ACCESS_DENIED);
    if (terminal) terminal->stop();

    const uint64_t one = 1;
    EXPECT_EQ(::write(stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    serving.join();
    server.stop();
    ::close(stop);
}

// kivsim's connections are shared out: a member holds at most its share (two here, set small for the
// test) and its next connection is refused, said once on standard error with its user; another
// member, and kivsim's own user, still connect.
TEST(KivsimSocket, AMemberHoldsNoMoreThanItsShareOfTheConnections) {
    if (const std::string why = vesktest::whyOtherUsersCannotBePlayed(false); !why.empty())
        GTEST_SKIP() << why;
    constexpr uid_t kOtherMember = 65521;
    simtest::TempDir temp;
    fs::path base;
    fs::path dir;
    // Set-group-id, so that the socket is the group's, as the units' runtime directory makes it.
    ASSERT_NO_FATAL_FAILURE(makeRunDirectory(temp, 03770, base, dir));
    sim::MachineDescription description;
    auto machine = sim::Machine::create(description, nullptr);
    ASSERT_TRUE(machine);
    nt::Kernel kernel(*machine);
    ::setenv("VESK_KIVSIM_SHARE", "2", 1);
    kivsim::KivsimServer server(kernel, {});
    ::unsetenv("VESK_KIVSIM_SHARE");
    const fs::path socket = dir / "kivsim.sock";
    std::string error;
    ASSERT_TRUE(server.listen(socket, error)) << error;
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(stop, 0);
    std::thread serving([&] { server.run(stop); });

    testing::internal::CaptureStderr();
    std::vector<std::shared_ptr<plat::RemoteTerminal>> held;
    const auto connect = [&](uid_t uid) {
        uint32_t status = 0;
        std::shared_ptr<plat::RemoteTerminal> terminal;
        const auto attempt = [&] { terminal = plat::RemoteTerminal::connect(socket, status); };
        if (uid == 0) {
            attempt();
        } else {
            asMember(attempt, uid);
        }
        if (terminal) held.push_back(terminal);
        return status;
    };
    EXPECT_EQ(connect(kMember), 0u);
    EXPECT_EQ(connect(kMember), 0u);
    // Refused: kivsim answers busy and ends the connection, whichever of the two the client sees first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const size_t before = held.size();
        EXPECT_NE(connect(kMember), 0u);
        EXPECT_EQ(held.size(), before);
    }
    EXPECT_EQ(connect(kOtherMember), 0u);
    EXPECT_EQ(connect(0), 0u);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string line = "kivsim: a connection of uid " + std::to_string(kMember) +
                             " is refused: the user holds its share of them (a share is 2 connections)\n";
    EXPECT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(said.find(line, said.find(line) + 1), std::string::npos) << "said more than once: " << said;

    for (const auto& terminal : held) terminal->stop();
    const uint64_t one = 1;
    EXPECT_EQ(::write(stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    serving.join();
    server.stop();
    ::close(stop);
}

}  // namespace
