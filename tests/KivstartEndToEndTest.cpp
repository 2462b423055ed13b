// The system as a terminal boots it: kivsim plays the hardware, kivstart starts the UPS monitor and the
// server from the install tree, a client is served, and each stop signal to kivstart (systemd's stop,
// a Ctrl-C, a closed terminal) ends every program it started within five seconds. A second kivstart
// starts nothing and leaves the first system alone; under a service manager (a fake notify socket)
// READY=1 comes only once the server serves, the programs never see the socket, and a server that ends
// on its own, or never starts, ends kivstart with a failure.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/requests/RequestEnvelope.h"
#include "platform/process/ProcessControl.h"
#include "platform/ui/Ui.h"
#include "tests/support/OutputChild.h"
#include "tests/support/Processes.h"
#include "tests/support/SimulatedSystem.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesktest::Child;
using vesktest::eventually;
using vesktest::ScratchInstall;

plat::Hwnd serverWindow() {
    return plat::findWindow(kServerWindowClass, kServerWindowTitle);
}

pid_t serverPid() {
    uint32_t pid = 0;
    plat::getWindowThreadProcessId(serverWindow(), &pid);
    return static_cast<pid_t>(pid);
}

// The processes of the tree but kivsim.
std::vector<pid_t> startedPrograms(const ScratchInstall& install, const Child& kivsim) {
    std::vector<pid_t> left = vesktest::processesRunningFrom(install.root());
    std::erase(left, kivsim.pid());
    return left;
}

// The names of the programs below bin/ that run, but kivsim.
std::vector<std::string> runningNames(const ScratchInstall& install) {
    std::vector<std::string> names;
    for (const pid_t pid : vesktest::processesRunningFrom(install.root())) {
        std::error_code ec;
        const std::string name = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename();
        if (!ec && name != "kivsim") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A service manager's notify socket: the datagrams a program sends there.
class NotifySocket {
  public:
    explicit NotifySocket(const fs::path& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() { ::close(fd_); }
    bool bound() const { return bound_; }
    std::string variable() const { return "NOTIFY_SOCKET=" + path_.string(); }
    // The next notice, or nothing after `limit`.
    std::optional<std::string> receive(std::chrono::milliseconds limit = 20s) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
        char buffer[512];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        return std::string(buffer, static_cast<size_t>(n));
    }

  private:
    fs::path path_;
    int fd_ = -1;
    bool bound_ = false;
};

bool environmentHas(pid_t pid, const std::string& prefix) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string entry; std::getline(in, entry, '\0');)
        if (entry.starts_with(prefix)) return true;
    return false;
}

// ---- the stop ----

class KivstartStops : public ::testing::TestWithParam<int> {};

// Each stop signal: kivstart ends with 0 within five seconds, and with it the server and the UPS
// monitor it started; nothing but kivsim is left of the tree, nor a socket of theirs.
TEST_P(KivstartStops, EveryProgramItStartedWithinFiveSeconds) {
    ScratchInstall install{"kivstart", "KIVCTRL",      "KIVUPSBG", "kivupsui",
                           "kivsim",   "terminal.kiv", "kivclient"};
    Child kivsim = vesktest::startKivsim(install);
    ASSERT_TRUE(kivsim.started());
    Child launcher(install, "kivstart");
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(eventually([] { return serverWindow() != 0; }, 20s)) << "kivstart did not start the server";
    ASSERT_TRUE(eventually([&] { return runningNames(install).size() == 3; }, 10s))
        << "kivstart, the server and the UPS monitor run";
    EXPECT_EQ(runningNames(install), (std::vector<std::string>{"KIVCTRL", "KIVUPSBG", "kivstart"}));

    Child client(install, "kivclient");
    uint32_t code = 99;
    ASSERT_TRUE(client.waitExit(20s, code));
    EXPECT_EQ(code, 0u) << "the client was not served";

    launcher.kill(GetParam());
    ASSERT_TRUE(launcher.waitExit(5s, code)) << "kivstart did not end within 5 s";
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(startedPrograms(install, kivsim), std::vector<pid_t>{}) << "only kivsim is left";
    EXPECT_EQ(serverWindow(), 0u);
    const std::string own = "ui-" + std::to_string(::getpid()) + ".sock";
    for (const auto& entry : fs::directory_iterator(vesktest::runRuntimeDirectory())) {
        const std::string name = entry.path().filename().string();
        if (entry.is_socket() && name != own) {
            EXPECT_EQ(name, "kivsim.sock");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, KivstartStops, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) {
                             return std::string(sigabbrev_np(signal.param));
                         });

// ---- one system per runtime directory ----

// A second kivstart while a system runs: it says why on standard error, ends with 1 and starts
// nothing (no second UPS monitor); the first system's server runs on, and its stop is still the first
// kivstart's.
TEST(KivstartEndToEnd, ASecondKivstartStartsNothingAndLeavesTheFirstAlone) {
    ScratchInstall install{"kivstart", "KIVCTRL", "KIVUPSBG", "kivupsui", "kivsim", "terminal.kiv"};
    Child kivsim = vesktest::startKivsim(install);
    ASSERT_TRUE(kivsim.started());
    Child first(install, "kivstart");
    ASSERT_TRUE(eventually([] { return serverWindow() != 0; }, 20s));
    ASSERT_TRUE(eventually([&] { return runningNames(install).size() == 3; }, 10s));
    const pid_t server = serverPid();
    const std::vector<pid_t> before = vesktest::processesRunningFrom(install.root());

    vesktest::OutputChild second(install.program("kivstart"), {}, install.environment());
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.waitExit(10s), 1) << second.err();
    EXPECT_NE(second.err().find("kivstart: another kivstart runs for " +
                                vesktest::runRuntimeDirectory().string() + "; this one starts nothing\n"),
              std::string::npos)
        << second.err();
    EXPECT_EQ(vesktest::processesRunningFrom(install.root()), before) << "the second started something";
    EXPECT_EQ(serverPid(), server) << "the first system's server was touched";

    // The same with a server that runs without a launcher: no launcher lock, the server's is held.
    first.kill(SIGTERM);
    uint32_t code = 99;
    ASSERT_TRUE(first.waitExit(5s, code));
    Child lone = vesktest::startServer(install);
    ASSERT_TRUE(lone.started());
    vesktest::OutputChild third(install.program("kivstart"), {}, install.environment());
    EXPECT_EQ(third.waitExit(10s), 1) << third.err();
    EXPECT_NE(third.err().find("kivstart: a device server already serves "), std::string::npos)
        << third.err();
    EXPECT_EQ(runningNames(install), std::vector<std::string>{"KIVCTRL"});
    EXPECT_TRUE(vesktest::stopServer(lone, 10s));
}

// ---- under a service manager ----

// READY=1 reaches the manager only once the server's window is there, the server never got the
// manager's socket, and a server that ends on its own ends kivstart with 1, after STOPPING=1, taking the
// UPS monitor along.
TEST(KivstartEndToEnd, ReadyOnlyOnceTheServerServesAndAServerThatEndsEndsTheService) {
    ScratchInstall install{"kivstart", "KIVCTRL", "KIVUPSBG", "kivupsui", "kivsim", "terminal.kiv"};
    Child kivsim = vesktest::startKivsim(install);
    ASSERT_TRUE(kivsim.started());
    const NotifySocket notify(install.root() / "notify.sock");
    ASSERT_TRUE(notify.bound());
    vesktest::OutputChild launcher(install.program("kivstart"), {},
                                   vesktest::environmentWith({notify.variable()}));
    ASSERT_TRUE(launcher.started());
    std::optional<std::string> said;
    while ((said = notify.receive()) && said->find("READY=1") == std::string::npos) {
        EXPECT_EQ(said->find("STOPPING=1"), std::string::npos) << *said;
    }
    ASSERT_TRUE(said.has_value()) << "no READY=1; " << launcher.err();
    ASSERT_NE(serverWindow(), 0u) << "ready before the server served";
    const pid_t server = serverPid();
    EXPECT_FALSE(environmentHas(server, "NOTIFY_SOCKET=")) << "the server got the manager's socket";
    ASSERT_TRUE(eventually([&] { return runningNames(install).size() == 3; }, 10s));

    ::kill(server, SIGKILL);
    EXPECT_EQ(launcher.waitExit(10s), 1) << launcher.err();
    EXPECT_NE(launcher.err().find("kivstart: the device server KIVCTRL ended on its own on SIGKILL; the "
                                  "service stops\n"),
              std::string::npos)
        << launcher.err();
    bool stopping = false;
    while ((said = notify.receive(2s)))
        if (said->find("STOPPING=1") != std::string::npos) stopping = true;
    EXPECT_TRUE(stopping);
    EXPECT_EQ(startedPrograms(install, kivsim), std::vector<pid_t>{}) << "a program of the service was left";
}

// A runtime directory the system refuses: kivstart says so, starts nothing and ends with 1; the
// manager never hears READY=1.
TEST(KivstartEndToEnd, ARefusedRuntimeDirectoryStartsNothingAndIsNeverReady) {
    ScratchInstall install{"kivstart", "KIVCTRL", "KIVUPSBG", "kivupsui"};
    const fs::path open = install.root() / "open";
    fs::create_directory(open);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const NotifySocket notify(install.root() / "notify.sock");
    ASSERT_TRUE(notify.bound());
    vesktest::OutputChild launcher(
        install.program("kivstart"), {},
        vesktest::environmentWith({notify.variable(), "VESK_RUNTIME_DIR=" + open.string()}));
    EXPECT_EQ(launcher.waitExit(10s), 1) << launcher.err();
    EXPECT_NE(launcher.err().find("kivstart: the runtime directory is refused: " + open.string()),
              std::string::npos)
        << launcher.err();
    while (const std::optional<std::string> said = notify.receive(1s))
        EXPECT_EQ(said->find("READY=1"), std::string::npos) << *said;
    EXPECT_EQ(vesktest::processesRunningFrom(install.root()), std::vector<pid_t>{});
}

// The trace tool reaches the communication driver's trace buffer that kivsim keeps: what it writes
// while tracing is on comes back in the report.
TEST(KivstartEndToEnd, TheTraceToolWorksKivsimsTraceBuffer) {
    ScratchInstall install{"trace", "kivsim", "terminal.kiv"};
    Child kivsim = vesktest::startKivsim(install);
    ASSERT_TRUE(kivsim.started());
    auto trace = [&](std::vector<std::string> args) {
        return vesktest::runProgram(install.program("trace"), args, install.environment());
    };
    EXPECT_EQ(trace({"on"}).out, "");
    EXPECT_EQ(trace({"write", "1", "42", "till open"}).out, "trace data='till open'\n");
    const vesktest::Ran report = trace({"report"});
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(report.out.substr(0, report.out.find('\n') + 1),
              "Major=(1/0x1), Minor=(42/0x2a)  ASCII Data:\n");
    EXPECT_NE(report.out.find("| till open"), std::string::npos) << report.out;
    EXPECT_EQ(trace({"report"}).out, "") << "the report read the buffer empty";
}

}  // namespace
