// The programs of the install tree as a user meets them: each answers --help and --version and refuses
// an unknown option the Linux way; KIVCTRL says on standard error why it stops or does not start, and
// its status window, when its output is no terminal, comes as plain lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/requests/RequestEnvelope.h"
#include "platform/base/CommandLine.h"
#include "platform/ui/Ui.h"
#include "tests/support/OutputChild.h"
#include "tests/support/ScratchInstall.h"
#include "tests/support/SimulatedSystem.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using vesktest::eventually;
using vesktest::OutputChild;
using vesktest::runProgram;
using vesktest::ScratchInstall;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The staged programs, in this process's runtime directory, so that nothing met is another run's.
std::vector<std::string> runEnvironment() {
    vesktest::runRuntimeDirectory();
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
    return env;
}

std::filesystem::path staged(const std::string& program) {
    return std::filesystem::path(VESK_STAGE_DIR) / "bin" / program;
}

TEST(Programs, AnswerHelpAndVersionAndRefuseAnUnknownOption) {
    const auto env = runEnvironment();
    const std::string version(plat::CommandLine::systemVersion());
    for (const std::string program : {"KIVCTRL", "kivsim", "kivsimctl", "kivmenu", "kivclient"}) {
        SCOPED_TRACE(program);
        for (const std::string help : {"--help", "-h"}) {
            // KIVCTRL among them: a server would not end by itself.
            const auto ran = runProgram(staged(program), {help}, env);
            EXPECT_EQ(ran.status, 0) << help;
            EXPECT_EQ(ran.out.rfind("usage: " + program, 0), 0u) << help << ":\n" << ran.out;
            EXPECT_EQ(ran.err, "") << help;
        }
        const auto shown = runProgram(staged(program), {"--version"}, env);
        EXPECT_EQ(shown.status, 0);
        EXPECT_EQ(shown.out, program + " (Vesk) " + version + "\n");

        const auto refused = runProgram(staged(program), {"--no-such-option"}, env);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.out, "");
        EXPECT_NE(refused.err.find("unknown option '--no-such-option'"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("usage: " + program), std::string::npos) << refused.err;
    }
}

// Where the server's and kivmenu's help say that root may stop the server, they say the step root needs
// to reach another user's server: membership of its runtime directory's group.
TEST(Programs, TheHelpThatLetsRootStopTheServerSaysRootNeedsTheGroup) {
    for (const char* program : {"KIVCTRL", "kivmenu"}) {
        const auto ran = runProgram(staged(program), {"--help"}, runEnvironment());
        EXPECT_EQ(ran.status, 0) << program;
        EXPECT_NE(ran.out.find("own user or root"), std::string::npos) << program << "\n" << ran.out;
        std::string flat = ran.out;
        std::replace(flat.begin(), flat.end(), '\n', ' ');
        EXPECT_NE(flat.find("Root too reaches a server of another user only as a member of its runtime "
                            "directory's group: under the service set-up, sudo -g pos kivmenu exit"),
                  std::string::npos)
            << program << "\n"
            << ran.out;
    }
}

// The error log is off by default; the server's help says what switches it on and where it goes, as
// the error log itself does (er<year><month><day>.log in log/, while log/logging.on is there).
TEST(Programs, KivctrlsHelpSaysHowTheErrorLogIsSwitchedOnAndWhereItIsWritten) {
    const auto ran = runProgram(staged("KIVCTRL"), {"--help"}, runEnvironment());
    EXPECT_EQ(ran.status, 0);
    for (const char* said :
         {"  log/logging.on  the error log: each error event is appended to log/erYYMMDD.log",
          "Only the server's own user or root may stop it or switch its output"})
        EXPECT_NE(ran.out.find(said), std::string::npos) << said << "\n" << ran.out;
}

// A wrong operand is named, with what it must be, before kivsim is asked anything.
TEST(Programs, KivsimctlNamesTheWrongOperand) {
    const auto env = runEnvironment();
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"key", "256"}, "key NUMBER: '256' is not within 1-255"},
        {{"key", "0x1g"}, "key NUMBER: '0x1g' is not a number"},
        {{"key", "5", "4"}, "SHIFT: '4' is not within 0-3"},
        {{"swipe"}, "swipe: TEXT is missing"},
        {{"press", "5"}, "'press' is no command"},
        {{"sio", "9", "0x11", "0x10", "close"}, "CARD: '9' is not within 1-8"},
        {{"sio", "1", "0x33", "0x10", "close"}, "PORT: '0x33' is neither 0x11 nor 0x22"},
        {{"sio", "1", "0x11", "0x80", "close"}, "ADDRESS: '0x80' is not within 0x00-0x7F"},
        {{"sio", "1", "0x11", "0x35", "flags", "4"}, "flags FLAGS: '4' is not within 0-3"},
        {{"sio", "1", "0x11", "0x35", "state", "5000"}, "state BYTES: '5000' is not within 0-4096"},
        {{"sio", "1", "0x11", "0x20", "script", "loseAnswers=1001"},
         "loseAnswers: \"1001\" is not within 0-1000"},
        {{"sio", "1", "0x11", "0x20", "script", "fast"}, "\"fast\" is not a script word"},
        {{"sio", "1", "0x11", "0x20", "script", "dmAtStart"}, "dmAtStart is for kivsim's start"},
        {{"sio", "1", "0x11", "0x20", "unplug", "now"}, "unplug takes no operand"},
        {{"--usb", "sio", "1", "0x11", "0x10", "close"}, "--usb is for the keyboard commands"},
    };
    for (const auto& c : cases) {
        const auto ran = runProgram(staged("kivsimctl"), c.args, env);
        EXPECT_EQ(ran.status, 2) << c.said;
        EXPECT_NE(ran.err.find(c.said), std::string::npos) << ran.err;
        EXPECT_EQ(ran.err.find("usage:"), std::string::npos) << "the reason, not the whole usage:\n"
                                                             << ran.err;
    }
}

class KivctrlOutput : public ::testing::Test {
  protected:
    std::string menu(const std::string& item) {
        const auto ran = runProgram(install_.program("kivmenu"), {item}, install_.environment());
        EXPECT_EQ(ran.status, 0) << item << ": " << ran.err;
        return ran.out;
    }

    ScratchInstall install_{"KIVCTRL", "kivsim", "kivmenu", "kivclient", "terminal.kiv"};
};

// Without display.on nothing shows the status window: kivmenu says so and fails instead of claiming it
// was shown. With no server at all, kivmenu and kivclient name the runtime directory they looked in.
TEST_F(KivctrlOutput, AStatusNothingShowsAndAMissingServerAreSaidWithWhereTheyWereLookedFor) {
    OutputChild server(install_.program("KIVCTRL"), {}, install_.environment());
    ASSERT_TRUE(server.started());
    vesktest::Ran status;
    ASSERT_TRUE(eventually(
        [&] {
            status = runProgram(install_.program("kivmenu"), {"status"}, install_.environment());
            return status.err.find("no device server is running") == std::string::npos;
        },
        20s))
        << status.err;
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(status.out, "");
    // The refusal ends with what to do, naming the debug file and where display.on goes.
    const std::string root = std::filesystem::canonical(install_.root()).string();
    EXPECT_EQ(status.err,
              "kivmenu: nothing shows the device server's status window: it has no display and no status "
              "output (display.on), and no debug file is open; the status was not shown. Run kivmenu "
              "verbose, which opens its debug file (" +
                  root + "/log/kivctrl.log), then kivmenu status again; or put display.on in " + root +
                  " and start the server again, for its status window on its standard output\n");
    // Done as it says: the status is shown in the debug file, which the answer names.
    EXPECT_EQ(menu("verbose"), "verbose: on\n");
    EXPECT_EQ(menu("status"), "status: shown in the server's debug file (" + root +
                                  "/log/kivctrl.log, unless " + root + "/debug.on names another)\n");
    EXPECT_TRUE(std::filesystem::exists(install_.root() / "log" / "kivctrl.log"));
    // No kivsim runs, so the server has no device: kivclient names where it asked for one.
    const std::string runtime = "the runtime directory " + vesktest::runRuntimeDirectory().string();
    const auto noDevice = runProgram(install_.program("kivclient"),
                                     {"--hold", "1", "0x11", "0x10", "PosKeyboard"}, install_.environment());
    EXPECT_EQ(noDevice.status, 1);
    EXPECT_EQ(noDevice.err, "kivclient: the device server of " + runtime +
                                " did not open PosKeyboard at slot 1, port 17, address 16\n");
    EXPECT_EQ(menu("exit"), "exit: the device server stops\n");
    EXPECT_EQ(server.waitExit(10s), 0) << server.err();

    const std::string where = runtime + "\n";
    const auto none = runProgram(install_.program("kivmenu"), {"status"}, install_.environment());
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "kivmenu: no device server is running in " + where);
    const auto client = runProgram(install_.program("kivclient"), {}, install_.environment());
    EXPECT_EQ(client.status, 1);
    EXPECT_EQ(client.err, "kivclient: no device server answers in " + where);
    EXPECT_NE(client.out.find("PosInitialize: failed status 337"), std::string::npos) << client.out;
}

// Piped, the status window comes line by line, each once, without a byte of terminal control; the
// status table comes again with every "kivmenu status".
TEST_F(KivctrlOutput, StatusWindowOffATerminalIsPlainLines) {
    vesktest::Child kivsim = vesktest::startKivsim(install_);
    ASSERT_TRUE(kivsim.started());
    install_.writeFile("display.on", "");
    OutputChild server(install_.program("KIVCTRL"), {}, install_.environment());
    ASSERT_TRUE(server.started());
    const std::string created = "--> PLNRKBD (0.0.81) created\n";
    ASSERT_TRUE(eventually([&] { return server.out().find(created) != std::string::npos; }, 20s))
        << server.out();

    const std::string header =
        "  Name   (ss.pp.dd)  Status EC  Lost   Lost   Outs   PORs   ROLs  Reject  Msgs\n";
    const std::string keyboard = "PLNRKBD  (00.00.81)  Online";
    for (size_t shown = 1; shown <= 2; ++shown) {
        EXPECT_EQ(menu("status"), "status: shown in the server's status window on its standard output\n");
        EXPECT_TRUE(eventually([&] {
            const std::string out = server.out();
            return count(out, header) == shown && count(out, keyboard) == shown;
        })) << shown
            << " tables expected in\n"
            << server.out();
    }
    EXPECT_EQ(menu("verbose"), "verbose: on\n");
    EXPECT_EQ(menu("verbose"), "verbose: off\n");
    EXPECT_EQ(menu("trace"), "trace: on\n");
    EXPECT_EQ(menu("trace"), "trace: off\n");
    EXPECT_EQ(menu("exit"), "exit: the device server stops\n");
    ASSERT_EQ(server.waitExit(10s), 0);

    const std::string out = server.out();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(count(out, created), 1u) << out;
    EXPECT_EQ(out.rfind("Vesk POS Device Subsystem Server\n", 0), 0u) << out;
    EXPECT_EQ(out.back(), '\n');
    const std::string said = server.err();
    const size_t stopped = said.find("KIVCTRL: stopped on the Exit command from kivmenu (pid ");
    ASSERT_NE(stopped, std::string::npos) << said;
    EXPECT_NE(said.find(") of user " + std::to_string(::getuid()) + "\n", stopped), std::string::npos)
        << said;
}

// Why it runs without drivers, why a second one ends, why it does not start at all.
TEST_F(KivctrlOutput, SaysWhyItStopsOrDoesNotStart) {
    OutputChild first(install_.program("KIVCTRL"), {}, install_.environment());
    ASSERT_TRUE(eventually([&] { return first.err().find("without drivers") != std::string::npos; }))
        << first.err();
    EXPECT_NE(first.err().find("so no device will appear"), std::string::npos);
    ASSERT_TRUE(eventually([] { return plat::findWindow(kServerWindowClass, kServerWindowTitle) != 0; }));

    const auto second = runProgram(install_.program("KIVCTRL"), {}, install_.environment());
    EXPECT_EQ(second.status, 0);
    EXPECT_NE(second.err.find("another device server runs"), std::string::npos) << second.err;

    auto refusedEnv = install_.environment();
    for (std::string& entry : refusedEnv) {
        if (entry.rfind("VESK_RUNTIME_DIR=", 0) == 0)
            entry = "VESK_RUNTIME_DIR=" + (install_.root() / "bin" / "KIVCTRL").string();  // a file
    }
    const auto refused = runProgram(install_.program("KIVCTRL"), {}, refusedEnv);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("runtime directory is refused"), std::string::npos) << refused.err;

    menu("exit");
    EXPECT_EQ(first.waitExit(10s), 0);
    EXPECT_NE(first.err().find("KIVCTRL: stopped"), std::string::npos) << first.err();
}

}  // namespace
