// KIVUPSBG as the launcher starts it: the real program in a scratch install tree with the stand-in user
// interface, against kivsim's default terminal, whose UPS a person drives with kivsimctl.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process/ProcessControl.h"
#include "tests/support/SimulatedSystem.h"

namespace {

using namespace std::chrono_literals;

// kivsimctl run to its end: its exit code (its output goes to the test's own).
uint32_t Kivsimctl(const vesktest::ScratchInstall& install, std::vector<std::string> args) {
    const auto program = install.program("kivsimctl");
    args.insert(args.begin(), program.string());
    plat::SpawnOptions options;
    options.environment = install.environment();
    plat::Handle process = plat::kNullHandle;
    if (plat::spawnProcess(program, args, options, process) != 0) return 0xFFFF;
    plat::waitProcess(process, plat::INFINITE);
    uint32_t code = 0xFFFF;
    plat::getExitCodeProcess(process, code);
    plat::closeHandle(process);
    return code;
}

size_t Lines(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

TEST(UpsEndToEnd, AnAlarmStartsTheUserInterfaceOnceAndAShutdownEndsTheMonitor) {
    vesktest::ScratchInstall install{"kivsim", "kivsimctl", "KIVUPSBG", "kivupsui", "terminal.kiv"};
    vesktest::Child kivsim = vesktest::startKivsim(install);
    ASSERT_TRUE(kivsim.started());
    vesktest::Child monitor(install, "KIVUPSBG");
    ASSERT_TRUE(monitor.started());
    const auto log = install.root() / "log" / "kivupsui.log";

    // The monitor has asked the UPS for its status; an alarm now reaches it. The user interface makes its
    // log before it writes its line: the line is what shows it started.
    ASSERT_TRUE(vesktest::eventually(
        [&] {
            return Kivsimctl(install, {"usb", "ups", "ups", "alarm"}) == 0 && std::filesystem::exists(log) &&
                   Lines(install.readFile("log/kivupsui.log")) >= 1;
        },
        20s));
    EXPECT_EQ(install.readFile("log/kivupsui.log"), "started serial=UP1001 arguments=1\n");
    // The alarm staying on starts nothing more; cleared and raised again, it starts it again.
    EXPECT_EQ(Kivsimctl(install, {"usb", "ups", "ups", "3"}), 0u);
    EXPECT_EQ(Kivsimctl(install, {"usb", "ups", "ups", "online"}), 0u);
    EXPECT_EQ(Kivsimctl(install, {"usb", "ups", "ups", "4"}), 0u);
    ASSERT_TRUE(vesktest::eventually([&] { return Lines(install.readFile("log/kivupsui.log")) >= 2; }, 20s));

    EXPECT_EQ(Kivsimctl(install, {"usb", "ups", "ups", "shutdown"}), 0u);
    uint32_t code = 0xFFFF;
    ASSERT_TRUE(monitor.waitExit(20s, code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(install.readFile("log/kivupsui.log"),
              "started serial=UP1001 arguments=1\nstarted serial=UP1001 arguments=1\n");
}

TEST(UpsEndToEnd, StopsCleanlyOnSigterm) {
    vesktest::ScratchInstall install{"kivsim", "kivsimctl", "KIVUPSBG", "kivupsui", "terminal.kiv"};
    vesktest::Child kivsim = vesktest::startKivsim(install);
    ASSERT_TRUE(kivsim.started());
    vesktest::Child monitor(install, "KIVUPSBG");
    ASSERT_TRUE(monitor.started());
    ASSERT_TRUE(vesktest::eventually([&] {
        return Kivsimctl(install, {"usb", "ups", "ups", "online"}) == 0;
    }));
    // A signal before the monitor holds its stop signals ends it the kernel's way, not its own.
    ASSERT_TRUE(vesktest::eventually([&] { return monitor.takesSignal(SIGTERM); }));
    monitor.kill(SIGTERM);
    uint32_t code = 0xFFFF;
    ASSERT_TRUE(monitor.waitExit(20s, code));
    EXPECT_EQ(code, 0u);
}

}  // namespace
