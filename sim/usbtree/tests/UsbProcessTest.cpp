// A HID interface of kivsim's USB tree as another process sees it: found, opened, written and read
// through the platform's HID services; unplugged by kivsimctl (a third process) during a blocked read,
// and plugged back with an arrival notice.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device/SimulatedTerminal.h"
#include "platform/hid/Hid.h"
#include "platform/sync/Sync.h"
#include "sim/kivsim/tests/KivsimProcess.h"
#include "sim/tests/TempDir.h"

namespace {

constexpr const char* kScannerPath = "\\\\.\\HID#VID_F5E1&PID_4A10&MI_00#3";

class UsbProcessTest : public ::testing::Test {
  protected:
    // Starts a kivsim process on the default terminal and connects this process to it; TearDown
    // disconnects before killing kivsim.
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        std::string said;
        ASSERT_TRUE(kivsim_.start(VESK_DEFAULT_TERMINAL, &said)) << said;
        ASSERT_EQ(plat::connectSimulatedTerminal(kivsim_.socket()), 0u);
    }
    void TearDown() override {
        plat::disconnectSimulatedTerminal();
        kivsim_.kill(SIGKILL);
    }

    // kivsimctl with `args` in kivsim's runtime directory: its exit status and standard output.
    std::pair<int, std::string> kivsimctl(std::vector<std::string> args) {
        // Standard output goes to a file that each call truncates, read back after the child
        // exits.
        const std::string outFile = dir_.file("kivsimctl.out");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> env;
        // The environment is copied with any VESK_RUNTIME_DIR replaced by the directory of
        // kivsim's socket.
        for (char** e = environ; *e != nullptr; ++e)
            if (!std::string_view(*e).starts_with("VESK_RUNTIME_DIR=")) env.emplace_back(*e);
        env.push_back("VESK_RUNTIME_DIR=" + kivsim_.socket().parent_path().string());
        // argv[0] is the program's own path.
        args.insert(args.begin(), VESK_KIVSIMCTL);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        // argv and envp point into args and env, which stay alive until posix_spawn has returned.
        const int spawned = ::posix_spawn(&pid, VESK_KIVSIMCTL, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // A failed spawn or wait, or a child that did not exit normally, gives status -1 with no
        // output.
        if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return {-1, ""};
        std::ifstream in(outFile);
        std::stringstream text;
        text << in.rdbuf();
        return {WEXITSTATUS(status), text.str()};
    }

    simtest::TempDir dir_;
    kivsimtest::KivsimProcess kivsim_{dir_, VESK_KIVSIM};
};

}  // namespace

TEST_F(UsbProcessTest, ScannerSeenReadWrittenUnpluggedAndPluggedBack) {
    const auto list = kivsimctl({"usb", "list"});
    EXPECT_EQ(list.first, 0);
    EXPECT_EQ(list.second,
              "terminalHub terminalHub on hcd0 port 1 serial TH1001 plugged\n"
              "keyboard posKeyboard on terminalHub port 1 serial KB1001 plugged\n"
              "scanner scanner on terminalHub port 2 serial SC1001 plugged\n"
              "display vfd on terminalHub port 3 serial VF1001 plugged\n"
              "apa apaDisplay on terminalHub port 4 serial AP1001 plugged\n"
              "ups ups on hcd0 port 2 serial UP1001 plugged\n");

    const plat::HidInterfaceSet set = plat::hidGetInterfaceSet();
    // Eight HID interfaces, of which the scanner's is the fifth (index 4).
    ASSERT_EQ(set.size(), 8u);
    std::string path;
    ASSERT_EQ(set.path(4, path), 0u);
    EXPECT_EQ(path, kScannerPath);

    std::mutex m;
    std::condition_variable cv;
    int notices = 0;
    std::unique_ptr<plat::HidArrivalRegistration> arrival;
    // Each arrival notice bumps a counter under m; noticed(n) waits up to ten seconds for the
    // n-th.
    ASSERT_EQ(plat::hidRegisterArrival(
                  [&] {
                      std::lock_guard g(m);
                      ++notices;
                      cv.notify_all();
                  },
                  arrival),
              0u);
    auto noticed = [&](int n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return notices >= n; });
    };

    plat::Handle h = plat::kNullHandle;
    ASSERT_EQ(plat::createFile(kScannerPath, plat::GENERIC_READ | plat::GENERIC_WRITE,
                               plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, true, h),
              0u);
    plat::HIDD_ATTRIBUTES attributes;
    ASSERT_TRUE(plat::hidGetAttributes(h, attributes));
    EXPECT_EQ(attributes.ProductID, 0x4A10);
    char16_t serial[32] = {};
    // sizeof serial counts bytes: 64 for 32 char16_t.
    ASSERT_TRUE(plat::hidGetSerialNumberString(h, serial, sizeof serial));
    EXPECT_EQ(std::u16string(serial), u"SC1001");

    // The scanner answers its status command with a message of its length and three status bytes.
    char command[65] = {0, 0x01};
    uint32_t bytes = 0;
    // Report id 0, command 0x01, and zeros for the rest of the 65 bytes.
    EXPECT_EQ(plat::hidWriteFile(h, command, sizeof command, &bytes, nullptr), 0u);
    char report[64] = {};
    EXPECT_EQ(plat::hidReadFile(h, report, sizeof report, &bytes, nullptr), 0u);
    EXPECT_EQ(bytes, 64u);
    // Length 4 (the length byte and three status bytes), all three status bytes 0; the read
    // returns the id byte and 63 value bytes.
    EXPECT_EQ(report[1], 4);
    EXPECT_EQ(report[2] | report[3] | report[4], 0);

    // Unplugged while a read waits: the read ends as not connected.
    plat::Overlapped ov;
    ASSERT_EQ(plat::createEvent(nullptr, true, false, ov.event), 0u);
    // The read pends because nothing is queued; the unplug, done in a third process, must complete
    // it.
    ASSERT_EQ(plat::hidReadFile(h, report, sizeof report, &bytes, &ov), plat::ERROR_IO_PENDING);
    EXPECT_EQ(kivsimctl({"usb", "unplug", "scanner"}).first, 0);
    EXPECT_EQ(plat::getOverlappedResult(h, ov, bytes, true), plat::ERROR_DEVICE_NOT_CONNECTED);
    // The unplug raises the first notice, and the interface set shrinks to seven.
    EXPECT_TRUE(noticed(1));
    EXPECT_EQ(plat::hidGetInterfaceSet().size(), 7u);
    plat::closeHandle(h);

    // Plugged back: an arrival notice, and a report sent by hand reaches a new reader.
    EXPECT_EQ(kivsimctl({"usb", "plug", "scanner"}).first, 0);
    EXPECT_TRUE(noticed(2));
    // Reopened for reading only, since the rest of the test only reads.
    ASSERT_EQ(plat::createFile(kScannerPath, plat::GENERIC_READ,
                               plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, true, h),
              0u);
    ASSERT_EQ(plat::hidReadFile(h, report, sizeof report, &bytes, &ov), plat::ERROR_IO_PENDING);
    // The bytes given on the command line reach the waiting reader, which checks that value byte 2
    // is 8.
    EXPECT_EQ(kivsimctl({"usb", "input", "scanner", "0", "0", "7", "8"}).first, 0);
    EXPECT_EQ(plat::getOverlappedResult(h, ov, bytes, true), 0u);
    EXPECT_EQ(report[2], 8);
    // A label scanned by hand: its length, the status bytes, the label.
    ASSERT_EQ(plat::hidReadFile(h, report, sizeof report, &bytes, &ov), plat::ERROR_IO_PENDING);
    EXPECT_EQ(kivsimctl({"usb", "scan", "12345"}).first, 0);
    EXPECT_EQ(plat::getOverlappedResult(h, ov, bytes, true), 0u);
    // For label 12345, length 9 is the length byte plus three status bytes plus five label bytes,
    // so the label starts at report[5].
    EXPECT_EQ(report[1], 9);
    EXPECT_EQ(std::string(report + 5, 5), "12345");
    // An unknown device makes kivsimctl exit with 1.
    EXPECT_EQ(kivsimctl({"usb", "show", "nothere"}).first, 1);
    // The arrival registration ends before the handles are closed.
    arrival.reset();
    plat::closeHandle(ov.event);
    plat::closeHandle(h);
}

// Appends to the default terminal file three hubs, one on each of hcd1-hcd3, each with 15 scanners
// on ports 1-15: 48 devices more. kivsim is expected to refuse to start on the result.
TEST(UsbProcess, KivsimRefusesATreeNoClientCouldReach) {
    simtest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::ifstream in(VESK_DEFAULT_TERMINAL);
    std::stringstream text;
    text << in.rdbuf();
    const char* hubs[][2] = {{"ha", "hcd1"}, {"hb", "hcd2"}, {"hc", "hcd3"}};
    for (const auto& [hub, on] : hubs) {
        // Entries use the same form as the tree test's: "usb.NAME: kind", then .on and .port
        // lines.
        text << "usb." << hub << ": hub\nusb." << hub << ".on: " << on << "\nusb." << hub << ".port: 1\n";
        for (int p = 1; p <= 15; ++p)
            text << "usb." << hub << "s" << p << ": scanner\nusb." << hub << "s" << p << ".on: " << hub
                 << "\nusb." << hub << "s" << p << ".port: " << p << "\n";
    }
    const std::string file = dir.file("big.kiv");
    // The temporary ofstream is flushed and closed at the end of the statement, so the file is
    // complete before kivsim reads it.
    std::ofstream(file) << text.str();
    kivsimtest::KivsimProcess kivsim(dir, VESK_KIVSIM);
    std::string said;
    EXPECT_FALSE(kivsim.start(file, &said));  // it says why on its standard error
}
