// A runtime directory a service user shares with its group, as a terminal is set up: the helper's server
// window runs as the service user, and a member of the group does to the directory what its rights let
// it do. Whatever it does, the server's socket and windows' file come back, no file of the service user's
// changes its mode, and the server keeps serving with as many descriptors as it started with.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/Ui.h"
#include "platform/ui/tests/UiTestSupport.h"
#include "platform/ui/transport/WindowDirectory.h"
#include "tests/support/ReachableByOthers.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using plat::Hwnd;
using uitest::HelperProcess;

using vesktest::kSetpriv;
constexpr uid_t kOwner = 65520;        // the service user, and its group
constexpr uid_t kMember = 65521;       // a store application's user, a member of that group
constexpr uid_t kOtherMember = 65522;  // another store user of the group

// Polls `condition` until it holds or 20 s have passed.
bool eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
}

struct stat statusOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
    return st;
}

// Runs `argv` to its end: its exit status (or 128 + signal).
int run(const std::vector<std::string>& argv) {
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class SharedDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = vesktest::whyOtherUsersCannotBePlayed(); !why.empty())
            GTEST_SKIP() << why;
        std::string pattern = (fs::temp_directory_path() / "vesk-shared-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);
        dir_ = base_ / "run";
        ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
        ASSERT_EQ(::chown(dir_.c_str(), kOwner, kOwner), 0);
        // A file of the service user's that only it may read, as its registry is.
        victim_ = base_ / "registry.dat";
        { std::ofstream(victim_) << "settings"; }
        ASSERT_EQ(::chown(victim_.c_str(), kOwner, kOwner), 0);
        ASSERT_EQ(::chmod(victim_.c_str(), 0600), 0);
    }
    void TearDown() override {
        server_.reset();
        std::error_code ignored;
        if (!base_.empty()) fs::remove_all(base_, ignored);
    }

    static std::vector<std::string> as(uid_t uid, bool member) {
        return {kSetpriv, "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                member ? "--groups=" + std::to_string(kOwner) : "--clear-groups", "--"};
    }

    // The helper's server window as the service user (or `user`, a member) in the directory, given
    // `mode`: its handle.
    Hwnd startServer(mode_t mode, const std::vector<std::string>& options = {}, uid_t user = kOwner) {
        EXPECT_EQ(::chmod(dir_.c_str(), mode), 0);
        std::vector<std::string> args = {"server", std::to_string(::getpid())};
        args.insert(args.end(), options.begin(), options.end());
        server_.emplace(args, dir_.string(), as(user, user != kOwner));
        if (std::find(options.begin(), options.end(), "stop-at-socket") != options.end()) return 0;
        return readyWindow();
    }
    Hwnd readyWindow() {
        const std::string line = server_->readLine();
        EXPECT_TRUE(line.starts_with("ready ")) << line;
        return line.starts_with("ready ") ? static_cast<Hwnd>(std::stoul(line.substr(6))) : 0;
    }

    // The member runs `script` with sh: its exit status.
    int member(const std::string& script) const {
        std::vector<std::string> argv = as(kMember, true);
        argv.insert(argv.end(), {"/bin/sh", "-c", script});
        return run(argv);
    }
    // What the member's (or the service user's) client gets when it sends to the window ("0 42": served).
    std::string memberCalls(Hwnd hwnd, uid_t user = kMember) const {
        HelperProcess client({"call", std::to_string(hwnd)}, dir_.string(), as(user, user != kOwner));
        const std::string line = client.readLine();
        client.wait();
        return line;
    }

    fs::path socket() const { return dir_ / ("ui-" + std::to_string(server_->pid()) + ".sock"); }
    fs::path windowsFile(Hwnd hwnd) const { return dir_ / plat::ui::WindowDirectory::fileName(hwnd >> 20); }
    bool socketIsTheServers() const {
        const struct stat st = statusOf(socket());
        return S_ISSOCK(st.st_mode) && st.st_uid == kOwner && (st.st_mode & 07777) == 0660;
    }
    bool windowsFileIsTheServers(Hwnd hwnd) const {
        const struct stat st = statusOf(windowsFile(hwnd));
        return S_ISREG(st.st_mode) && st.st_uid == kOwner && (st.st_mode & 07777) == 0640 && st.st_size > 0;
    }
    size_t serverDescriptors() const {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry :
             fs::directory_iterator("/proc/" + std::to_string(server_->pid()) + "/fd"))
            ++count;
        return count;
    }
    bool serverStopped() const {
        std::ifstream stat("/proc/" + std::to_string(server_->pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
    }
    // The next line the server says that begins with `prefix` (the rest of it), or "" when it said none.
    std::string serverSays(const std::string& prefix) {
        for (;;) {
            const std::string line = server_->readLine();
            if (line.empty() || line.starts_with(prefix)) return line;
        }
    }

    fs::path base_;
    fs::path dir_;
    fs::path victim_;
    std::optional<HelperProcess> server_;
};

// The moment a member waits for: the server has just made its socket (at its start, or when it puts it
// back) and is about to give it its mode. The member renames a symbolic link to the service user's
// registry over the socket's path; the registry's mode does not change, and the server still serves.
TEST_F(SharedDirectory, ASymbolicLinkSwappedInNeverRedirectsTheSocketsMode) {
    for (const int which : {1, 2}) {
        SCOPED_TRACE(which == 1 ? "at the start" : "when the socket is put back");
        startServer(0770, {"stop-at-socket", std::to_string(which)});
        Hwnd hwnd = 0;
        if (which == 2) {
            hwnd = readyWindow();
            ASSERT_EQ(member("rm -f " + socket().string()), 0);
        }
        const std::string made = serverSays("made ");
        ASSERT_FALSE(made.empty());
        ASSERT_TRUE(eventually([&] { return serverStopped(); }));
        member("ln -sfn " + victim_.string() + " " + (dir_ / "link").string() + " && mv -fT " +
               (dir_ / "link").string() + " " + made.substr(5));
        ::kill(server_->pid(), SIGCONT);
        if (which == 1) hwnd = readyWindow();
        EXPECT_TRUE(eventually([&] { return socketIsTheServers(); }));
        EXPECT_EQ(statusOf(victim_).st_mode & 07777, 0600u);
        EXPECT_EQ(memberCalls(hwnd), "0 42");
        ::chmod(victim_.c_str(), 0600);
        server_.reset();
    }
}

// However often a member deletes the socket, the server puts it back without keeping the old one: its
// count of descriptors stays where it was.
TEST_F(SharedDirectory, DeletedSocketsLeaveNoDescriptorsBehind) {
    const Hwnd hwnd = startServer(0770);
    ASSERT_EQ(memberCalls(hwnd), "0 42");
    const size_t before = serverDescriptors();
    const std::string path = socket().string();
    // Deleted 100 times, each time once it is back (within 20 s).
    EXPECT_EQ(
        member("i=0; while [ $i -lt 100 ]; do rm -f " + path + "; n=0; until [ -S " + path +
               " ]; do n=$((n+1)); [ $n -gt 4000 ] && exit 1; " + "sleep 0.005; done; i=$((i+1)); done"),
        0);
    EXPECT_LE(serverDescriptors(), before + 1);
    EXPECT_EQ(memberCalls(hwnd), "0 42");
}

// A member plants directories (one with a file in it) at the names the server puts its entries back
// under, or used to make them under first, and deletes the entries: they come back all the same.
TEST_F(SharedDirectory, DirectoriesAtTheNamesOfARepairDoNotStopIt) {
    const Hwnd hwnd = startServer(0770);
    ASSERT_TRUE(windowsFileIsTheServers(hwnd));
    const std::string sock = socket().string();
    const std::string windows = windowsFile(hwnd).string();
    const std::string pid = std::to_string(server_->pid());
    struct Case {
        const char* what;
        std::string script;
    };
    // A script for the shell, or a path where the member plants a directory before the server is back.
    const Case cases[] = {
        {"a directory at the socket's temporary name", "mkdir " + sock + ".new && rm -f " + sock},
        {"a directory at the windows' file's temporary name",
         "mkdir " + windows + ".new." + pid + " && rm -f " + windows},
        {"a directory with a file in it at the socket's name", sock},
        {"a directory with a file in it at the windows' file's name", windows},
        {"a symbolic link at the socket's name",
         "ln -sfn " + victim_.string() + " " + sock + ".link && mv -fT " + sock + ".link " + sock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.script.starts_with("/")) {
            HelperProcess planter({"plant", c.script}, dir_.string(), as(kMember, true));
            ASSERT_EQ(planter.readLine(), "planted");
        } else {
            ASSERT_EQ(member(c.script), 0);
        }
        EXPECT_TRUE(eventually([&] { return socketIsTheServers() && windowsFileIsTheServers(hwnd); }));
        EXPECT_EQ(memberCalls(hwnd), "0 42");
    }
    EXPECT_EQ(statusOf(victim_).st_mode & 07777, 0600u);
}

// A member plants files at the socket names of processes to come (here at the one the next process
// takes, as it is about to take it). A process of another member, which may not remove them under the
// sticky bit, listens all the same, under a fresh name its windows' file tells, and is reached.
TEST_F(SharedDirectory, ASocketNameAnotherUserTookFirstNeverKeepsAProcessFromListening) {
    startServer(01770, {"stop-at-socket", "1"}, kOtherMember);
    ASSERT_FALSE(serverSays("made ").empty());
    ASSERT_TRUE(eventually([&] { return serverStopped(); }));
    const std::string planted = socket().string();
    ASSERT_EQ(member("touch " + planted), 0);
    ::kill(server_->pid(), SIGCONT);
    const Hwnd hwnd = readyWindow();
    ASSERT_NE(hwnd, 0u);
    EXPECT_EQ(memberCalls(hwnd, kOwner), "0 42");
    const struct stat st = statusOf(planted);
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == kMember);  // the member's file stays where it was
    const std::string fresh = "ui-" + std::to_string(server_->pid()) + ".";
    int sockets = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        const struct stat made = statusOf(entry.path());
        if (name.starts_with(fresh) && name.ends_with(".sock") && S_ISSOCK(made.st_mode) &&
            made.st_uid == kOtherMember)
            ++sockets;
    }
    EXPECT_EQ(sockets, 1);
}

// When the socket cannot be put back (the server has no descriptor left), the server says so on standard
// error and tries again until it can.
TEST_F(SharedDirectory, ARepairThatFailsIsReportedAndTriedAgain) {
    const Hwnd hwnd = startServer(0770, {"fds-on-signal", "errors-to-out"});
    ASSERT_EQ(memberCalls(hwnd), "0 42");
    ::kill(server_->pid(), SIGUSR1);
    ASSERT_EQ(serverSays("hogged"), "hogged");
    ASSERT_EQ(member("rm -f " + socket().string()), 0);
    const std::string said = serverSays("ui_test_helper: ");
    EXPECT_NE(said.find(socket().string()), std::string::npos) << said;
    EXPECT_FALSE(socketIsTheServers());
    ::kill(server_->pid(), SIGUSR2);
    EXPECT_TRUE(eventually([&] { return socketIsTheServers(); }));
    EXPECT_EQ(memberCalls(hwnd), "0 42");
    // Nothing of the tries that failed is left behind.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

// A member's descriptors that find no place in the receiver (it has as many open as it may) close that
// member's connection, and the receiver says so on standard error with the member's process and user,
// rather than dropping the request in silence as a broken frame.
TEST_F(SharedDirectory, DescriptorsThatDoNotFitTheReceiverAreSaid) {
    const Hwnd hwnd = startServer(0770, {"fds-on-signal", "errors-to-out"});
    HelperProcess sender({"hand-later", std::to_string(hwnd)}, dir_.string(), as(kMember, true));
    ASSERT_EQ(sender.readLine(), "called 0 42");
    ::kill(server_->pid(), SIGUSR1);
    ASSERT_EQ(serverSays("hogged"), "hogged");
    ::kill(sender.pid(), SIGUSR1);
    const std::string said = serverSays("ui_test_helper: ");
    EXPECT_NE(said.find("process " + std::to_string(sender.pid()) + " of user " + std::to_string(kMember)),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("(too many open files)"), std::string::npos) << said;
    EXPECT_NE(sender.readLine(), "0 1");
    sender.wait();
    ::kill(server_->pid(), SIGUSR2);
    ASSERT_EQ(serverSays("freed"), "freed");
    EXPECT_EQ(memberCalls(hwnd), "0 42");
}

// A directory with the sticky bit, as the units make it: a member fills every slot of the windows' files
// with empty files of its own and still cannot keep the server from making its window, and it can
// neither delete nor rename the server's socket and windows' file.
TEST_F(SharedDirectory, WithTheStickyBitAMemberCannotTakeTheServersPlaces) {
    std::string script = "cd " + dir_.string() + " && i=1; while [ $i -le " +
                         std::to_string(plat::ui::kWindowSlots) + " ]; do : > windows.$i; i=$((i+1)); done";
    ASSERT_EQ(::chmod(dir_.c_str(), 01770), 0);
    ASSERT_EQ(member(script), 0);
    const Hwnd hwnd = startServer(01770);
    ASSERT_NE(hwnd, 0u);
    EXPECT_TRUE(windowsFileIsTheServers(hwnd));
    EXPECT_EQ(memberCalls(hwnd), "0 42");
    for (const fs::path& entry : {socket(), windowsFile(hwnd)}) {
        EXPECT_NE(member("rm -f " + entry.string()), 0) << entry;
        EXPECT_NE(member("mv -f " + entry.string() + " " + (dir_ / "moved").string()), 0) << entry;
    }
    EXPECT_TRUE(socketIsTheServers());
    EXPECT_TRUE(windowsFileIsTheServers(hwnd));
    EXPECT_EQ(memberCalls(hwnd), "0 42");
}

// A member's process that enters a window under the server's class and title gets nothing handed over
// as descriptors from the service user's processes: what goes along with an initialise (a client's
// record and semaphore) goes only to a process of the directory's owner.
TEST_F(SharedDirectory, DescriptorsGoOnlyToTheDirectoryOwnersProcesses) {
    ASSERT_EQ(::chmod(dir_.c_str(), 01770), 0);
    server_.emplace(std::vector<std::string>{"server", "0"}, dir_.string(), as(kMember, true));
    const Hwnd impostor = readyWindow();
    ASSERT_NE(impostor, 0u);
    HelperProcess owner({"hand", std::to_string(impostor)}, dir_.string(), as(kOwner, false));
    EXPECT_EQ(owner.readLine(), std::to_string(plat::ERROR_ACCESS_DENIED) + " 0");
    owner.wait();
}

}  // namespace
