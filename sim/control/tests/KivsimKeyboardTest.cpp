// The keyboard as kivsim plays it for the other processes: this test process reads the planar keyboard
// through kivsim while kivsimctl, a third process, presses keys and draws cards through the control
// device; and kivsimctl's hands on the devices of an SIO link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/channel/chChannel.h"
#include "platform/device/SimulatedTerminal.h"
#include "sim/keyboard/tests/KeyboardTestSupport.h"
#include "sim/kivsim/tests/KivsimProcess.h"
#include "sim/kivsim/tests/SioTestTerminal.h"
#include "sim/tests/TempDir.h"
#include "sim/usbtree/tests/DefaultTreeNames.h"

// The test copies this environment into kivsimctl's, changing only the runtime directory.
extern char** environ;

namespace {

using kbdtest::keyboardCode;

// exitCode stays -1 when kivsimctl could not be spawned or did not exit normally, for example
// after being killed at the deadline.
struct CtlRun {
    int exitCode = -1;
    std::string out;
};

class KivsimKeyboardTest : public ::testing::Test {
  protected:
    // kivsim is started on the description from terminal(), which a subclass may override, and
    // this process is then connected to its socket.
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        std::string said;
        ASSERT_TRUE(kivsim_.start(terminal(), &said)) << said;
        ASSERT_EQ(plat::connectSimulatedTerminal(kivsim_.socket()), 0u);
    }
    void TearDown() override {
        plat::disconnectSimulatedTerminal();
        kivsim_.kill(SIGKILL);
    }

    // kivsimctl with `args`, in kivsim's runtime directory; killed after 10 s.
    CtlRun kivsimctl(std::vector<std::string> args) {
        CtlRun run;
        int out[2];
        // Both pipe ends are close-on-exec, so the child keeps only the write end duplicated onto
        // its stdout, and reads here reach end of file once kivsimctl exits.
        if (::pipe2(out, O_CLOEXEC) != 0) return run;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> env;
        // Any inherited VESK_RUNTIME_DIR is dropped so that the one pointing at kivsim's socket
        // directory is the only one kivsimctl sees.
        for (char** e = environ; *e != nullptr; ++e) {
            if (!std::string_view(*e).starts_with("VESK_RUNTIME_DIR=")) env.emplace_back(*e);
        }
        env.push_back("VESK_RUNTIME_DIR=" + kivsim_.socket().parent_path().string());
        args.insert(args.begin(), VESK_KIVSIMCTL);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, VESK_KIVSIMCTL, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            return run;
        }
        // One 10 s deadline covers every read, not each read on its own.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char buffer[256];
        for (;;) {
            pollfd p{out[0], POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // On a timeout or a poll failure the child is killed; waitpid then reaps it, and the
            // exit code stays -1 because it did not exit normally.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                ::kill(pid, SIGKILL);
                break;
            }
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            // End of file or a read error ends the output.
            if (n <= 0) break;
            run.out.append(buffer, static_cast<size_t>(n));
        }
        ::close(out[0]);
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
        return run;
    }

    // The terminal description kivsim plays.
    virtual std::string terminal() { return VESK_DEFAULT_TERMINAL; }

    // dir_ is declared before kivsim_, so it is built first and kivsim_ can be constructed from
    // it.
    simtest::TempDir dir_;
    kivsimtest::KivsimProcess kivsim_{dir_, VESK_KIVSIM};
};

// A terminal with the four devices of our SIO plug-ins on its card's link, and no host driving it.
class KivsimSioDevicesTest : public KivsimKeyboardTest {
  protected:
    // The description is written into the temporary directory and its path is returned for SetUp
    // to start kivsim on.
    std::string terminal() override {
        const std::string file = dir_.file("sio.kiv");
        // A keyboard at 0x10, a printer at 0x35 and a drawer at 0x54 on card 1's port 0x11, the
        // places the SIO test uses.
        std::ofstream(file) << kivsimtest::sioTerminal(
            "card1.port11.addr10: keyboard\n"
            "card1.port11.addr35: printer\n"
            "card1.port11.addr54: drawer\n");
        return file;
    }
};

TEST_F(KivsimKeyboardTest, KeysAndCardsFromAnotherProcessReachAWaitingRead) {
    EXPECT_EQ(plat::simulatedTerminalNames(),
              simusbtest::withDefaultUsbTree(
                  {"KIVDCS", "KIVNVRAM", "KIVKBD", "KIVCDUP", "vkd", "KIVSIMCTL", "KIVDCS.VXD"}));

    // The planar sniffer's question, through the core's keyboard channel.
    plat::Handle channel = plat::kNullHandle;
    ASSERT_EQ(chDevOpen("\\\\.\\KBD$", channel), 0);
    uint8_t parameters[8] = {};
    // The query fills all eight bytes of the parameter block, which are compared whole below.
    EXPECT_EQ(chDevIoctl(channel, kbd::kQueryKeyboard, parameters, sizeof parameters, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(parameters, parameters + 8),
              (std::vector<uint8_t>{0xAB, 0x87, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(chDevClose(channel), 0);

    uint32_t error = 0;
    const plat::Handle file = kbdtest::openDevice("KIVKBD", &error);
    ASSERT_EQ(error, 0u);
    {
        kbdtest::Read read(file);
        // The read is left pending before the key is pressed, so kivsimctl reports delivery to a
        // waiting read instead of a queued key.
        ASSERT_EQ(read.started, plat::ERROR_IO_PENDING);
        const CtlRun key = kivsimctl({"key", "12"});
        EXPECT_EQ(key.exitCode, 0);
        EXPECT_EQ(key.out, "delivered to a waiting read\n");
        ASSERT_EQ(plat::waitForSingleObject(read.ov.event, 10'000), plat::WAIT_OBJECT_0);
        uint32_t bytes = 0;
        EXPECT_EQ(read.result(&bytes), 0u);
        EXPECT_EQ(bytes, 14u);
        EXPECT_EQ(read.envelope.eventKind(), kbd::InputKind::Key);
        EXPECT_EQ(read.envelope.eventData(), (std::vector<uint8_t>{12, 0}));
    }

    // With no read waiting, the swipe is queued and kQueryInput then counts one pending input.
    EXPECT_EQ(kivsimctl({"swipe", ";1234=5678?"}).out, "queued\n");
    const kbdtest::Reply count = kbdtest::call(file, keyboardCode(kbd::kQueryInput));
    EXPECT_EQ(count.error, 0u);
    EXPECT_EQ(count.envelope.data16(0), 1u);
    {
        kbdtest::Read read(file);
        // A read started with input queued completes at once and returns 0 instead of pending.
        EXPECT_EQ(read.started, 0u) << "the card was waiting";
        EXPECT_EQ(read.envelope.eventKind(), kbd::InputKind::CardSwipe);
        const std::string track = ";1234=5678?";
        EXPECT_EQ(read.envelope.eventData(), std::vector<uint8_t>(track.begin(), track.end()));
    }

    // LEDs set through the keyboard file show up in kivsimctl's state as "leds 0x06".
    EXPECT_EQ(kbdtest::call(file, keyboardCode(kbd::kSetLeds), kbdtest::Envelope({3, 0, 0x06})).error, 0u);
    const CtlRun state = kivsimctl({"state"});
    EXPECT_EQ(state.exitCode, 0);
    EXPECT_NE(state.out.find("leds 0x06\n"), std::string::npos) << state.out;
    // A request the device refuses exits with 1, while a key out of range is refused on the
    // command line with 2.
    EXPECT_EQ(kivsimctl({"--usb", "key", "1"}).exitCode, 1) << "the default terminal has no USB keyboard";
    EXPECT_EQ(kivsimctl({"key", "256"}).exitCode, 2);

    // A read left waiting ends with its file, across the connection.
    kbdtest::Read left(file);
    // Closing the file must complete the pending read with ERROR_OPERATION_ABORTED, and the next
    // key is then queued.
    ASSERT_EQ(left.started, plat::ERROR_IO_PENDING);
    EXPECT_EQ(plat::closeHandle(file), 0u);
    ASSERT_EQ(plat::waitForSingleObject(left.ov.event, 10'000), plat::WAIT_OBJECT_0);
    EXPECT_EQ(left.result(), plat::ERROR_OPERATION_ABORTED);
    EXPECT_EQ(kivsimctl({"key", "13"}).out, "queued\n") << "no read waits any more";
}

// Every sio command once, against devices the host never asked who they are: the changes are kept and
// the state shows them; a wrong model, an empty address and a wrong command line are refused.
TEST_F(KivsimSioDevicesTest, SioCommandsReachTheDevices) {
    const std::vector<std::string> keyboard = {"sio", "1", "0x11", "0x10"};
    // Appends a command's words to a place's four words.
    const auto at = [](std::vector<std::string> place, std::vector<std::string> command) {
        place.insert(place.end(), command.begin(), command.end());
        return place;
    };
    // The host never identified the device, so the key is kept, and the state below counts it as
    // waiting.
    const CtlRun key = kivsimctl(at(keyboard, {"key", "5", "1"}));
    EXPECT_EQ(key.exitCode, 0);
    EXPECT_EQ(key.out, "kept: the host has not asked who the device is yet\n");
    const CtlRun state = kivsimctl(at(keyboard, {"state"}));
    EXPECT_EQ(state.exitCode, 0);
    EXPECT_NE(state.out.find("model keyboard\nidentified no\n"), std::string::npos) << state.out;
    EXPECT_NE(state.out.find("keys waiting 1\n"), std::string::npos) << state.out;

    const std::vector<std::string> printer = {"sio", "1", "0x11", "0x35"};
    EXPECT_EQ(kivsimctl(at(printer, {"flags", "2"})).out,
              "kept: the host has not asked who the device is yet\n");
    const CtlRun printed = kivsimctl(at(printer, {"state", "16"}));
    // Flags 2 print as cover open, and with nothing printed yet the last printed text is empty.
    EXPECT_NE(printed.out.find("flags 0x02 cover open\nbytes printed 0\nlast printed \"\"\n"),
              std::string::npos)
        << printed.out;
    // A drawer already closed reports "unchanged".
    EXPECT_EQ(kivsimctl({"sio", "1", "0x11", "0x54", "close"}).out, "unchanged\n");

    // Device errors exit with 1 (a printer asked for a key, an empty address), while wrong
    // operands exit with 2 (card 0, flags 4, 4097 bytes, an unknown command).
    EXPECT_EQ(kivsimctl(at(printer, {"key", "1"})).exitCode, 1) << "a printer has no keys";
    EXPECT_EQ(kivsimctl({"sio", "1", "0x22", "0x10", "state"}).exitCode, 1) << "nothing there";
    EXPECT_EQ(kivsimctl({"sio", "0", "0x11", "0x10", "key", "1"}).exitCode, 2) << "cards count from 1";
    EXPECT_EQ(kivsimctl(at(printer, {"flags", "4"})).exitCode, 2);
    EXPECT_EQ(kivsimctl(at(printer, {"state", "4097"})).exitCode, 2);
    EXPECT_EQ(kivsimctl(at(keyboard, {"open"})).exitCode, 2);
}

}  // namespace
