// The system as a terminal boots it: kivsim plays the hardware, kivstart starts the server from the
// install tree, a client is served, and SIGTERM to kivstart (systemd's stop) ends the server in time.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/requests/RequestEnvelope.h"
#include "platform/process/ProcessControl.h"
#include "platform/ui/Ui.h"
#include "tests/support/OutputChild.h"
#include "tests/support/Processes.h"
#include "tests/support/SimulatedSystem.h"

namespace {

using namespace std::chrono_literals;
using vesktest::Child;
using vesktest::eventually;
using vesktest::ScratchInstall;

plat::Hwnd serverWindow() {
    return plat::findWindow(kServerWindowClass, kServerWindowTitle);
}

TEST(KivstartEndToEnd, StartsTheServerWhichServesAndStopsItOnSigterm) {
    ScratchInstall install{"kivstart", "KIVCTRL", "kivsim", "terminal.kiv", "kivclient"};
    Child kivsim = vesktest::startKivsim(install);
    ASSERT_TRUE(kivsim.started());
    Child launcher(install, "kivstart");
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(eventually([] { return serverWindow() != 0; }, 20s)) << "kivstart did not start the server";
    uint32_t serverPid = 0;
    plat::getWindowThreadProcessId(serverWindow(), &serverPid);
    ASSERT_NE(serverPid, 0u);

    Child client(install, "kivclient");
    uint32_t code = 99;
    ASSERT_TRUE(client.waitExit(20s, code));
    EXPECT_EQ(code, 0u) << "the client was not served";

    launcher.kill(SIGTERM);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(launcher.waitExit(5s, code)) << "kivstart did not end";
    EXPECT_EQ(code, 0u);
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
        5s - (std::chrono::steady_clock::now() - stopped));
    EXPECT_TRUE(eventually(
        [&] {
            return serverWindow() == 0 &&
                   plat::processLiveness(static_cast<pid_t>(serverPid)) == plat::ProcessLiveness::Dead;
        },
        rest))
        << "the server still runs";
    const std::vector<pid_t> left = vesktest::processesRunningFrom(install.root());
    EXPECT_EQ(left, std::vector<pid_t>{kivsim.pid()}) << "only kivsim is left";
    // Nor a socket of kivstart's or the server's.
    const std::string own = "ui-" + std::to_string(::getpid()) + ".sock";
    for (const auto& entry : std::filesystem::directory_iterator(vesktest::runRuntimeDirectory())) {
        const std::string name = entry.path().filename().string();
        if (entry.is_socket() && name != own) {
            EXPECT_EQ(name, "kivsim.sock");
        }
    }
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
