// KIVTORVA's runs, whole log transcripts, in each of its builds against the simulated keyboard drivers
// in this process, on a stepped clock: the code update's timer fires as the test steps the clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "keyboard/kivtorva/KeyboardSetup.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/registry/Registry.h"
#include "platform/testsupport/ManualClock.h"
#include "sim/keyboard/PosKeyboard.h"
#include "sim/tests/TempDir.h"

namespace {

using torva::Build;
using Name = sim::PosKeyboard::Name;
using Pairs = std::vector<std::pair<uint8_t, uint8_t>>;

// The row of 52 '=' that opens each run's log, followed by the date line; opening() builds the
// expected form.
const std::string kRule(52, '=');

// Each test describes the simulated PS/2 (planar_) and USB (usb_) keyboards and writes the
// registry, profile and code file into a temporary root. run() then builds fresh simulated devices
// from those descriptions and returns the whole log for comparison.
class KeyboardSetupTest : public ::testing::Test {
  protected:
    // The root gets bin for the code file and log for KIVTORVA.LOG, and the registry store also
    // lives in the temporary directory. TZ is set to UTC so the log's date line always uses the
    // same zone.
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        root_ = dir_.file("root");
        std::filesystem::create_directories(root_ + "/bin");
        std::filesystem::create_directories(root_ + "/log");
        ::setenv("VESK_RUNTIME_DIR", dir_.file("run").c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // The registry store is a file in the temporary directory; TearDown clears the path so
        // later tests do not share it.
        plat::regSetStorePath(dir_.file("registry.dat"));
        planar_.ecLevel = 0x85;  // the code file goes by the low 7 bits: KIV005.KBD
        // The USB keyboard is absent by default; only tests that set present get the kivkbpos
        // devices.
        usb_.present = false;
    }
    void TearDown() override { plat::regSetStorePath({}); }

    // Stores the value that picks the path: in these tests 1 gives PS/2 and 0 gives USB. Without
    // it Win2000 logs "No system keyboard", and with 7 Win98 logs "No system keyboard selected".
    void attached(uint32_t value) {
        plat::Handle key = plat::kNullHandle;
        ASSERT_EQ(plat::regCreateKey(plat::HKEY_LOCAL_MACHINE, "Software\\ZUN\\Vesk", key), 0u);
        ASSERT_EQ(plat::regSetDword(key, "PosSystemAttachedKeyboard", value), 0u);
        plat::regCloseKey(key);
    }
    void write(const std::string& path, const std::string& text) {
        // The file is written in binary so the profile and code-file bytes land exactly, with no
        // line-end translation.
        std::ofstream(path, std::ios::binary) << text;
    }
    void profile(const std::string& text) { write(root_ + "/KIVSYS.RES", text); }
    // A code-update file of `size` bytes: its length word, then its code.
    void codeFile(size_t size) {
        // The fill byte is 0x5A. A file shorter than 2 bytes gets no header at all, and one of 2
        // or 3 bytes gets only the two zero bytes.
        std::string bytes(size, '\x5A');
        if (size >= 2) bytes[0] = bytes[1] = 0;
        if (size >= 4) {
            // Bytes 2 and 3 hold the code length, low byte first: the size less the four header
            // bytes. A 40-byte file stores 36 as 0x24, 0x00, and the keyboard receives 38 bytes,
            // the file from its third byte on.
            bytes[2] = static_cast<char>((size - 4) & 0xFF);
            bytes[3] = static_cast<char>((size - 4) >> 8);
        }
        // Only KIV005.KBD is written, the name the EC level of 0x85 selects.
        write(root_ + "/bin/KIV005.KBD", bytes);
    }

    // The run: its exit code, and its log with the date line and the root made plain.
    struct Run {
        // This stays -1 until the program thread stores its exit code.
        int exitCode = -1;
        std::string log;
    };
    // The devices exist only while run() does: the ScopedDeviceBackend objects register the names
    // and are released with the vector at return. The simulated keyboards stay alive afterwards,
    // for planarState() and usbKeyboard_.
    Run run(Build build) {
        if (planar_.present) planarKeyboard_ = sim::PosKeyboard::create(planar_);
        if (usb_.present) usbKeyboard_ = sim::PosKeyboard::create(usb_);
        std::vector<std::unique_ptr<plat::ScopedDeviceBackend>> names;
        if (planarKeyboard_) {
            // KIVKBD and KIVCDUP are the NT keyboard and code-update drivers, vkd is the PS/2 VxD,
            // and the kivkbpos pair are the USB driver and its VxD; one simulated keyboard backs
            // each kind.
            names.push_back(std::make_unique<plat::ScopedDeviceBackend>("KIVKBD", planarKeyboard_));
            names.push_back(std::make_unique<plat::ScopedDeviceBackend>(
                "KIVCDUP", planarKeyboard_->device(Name::CodeUpdate)));
            names.push_back(
                std::make_unique<plat::ScopedDeviceBackend>("vkd", planarKeyboard_->device(Name::Vxd)));
        }
        if (usbKeyboard_) {
            names.push_back(std::make_unique<plat::ScopedDeviceBackend>("kivkbpos", usbKeyboard_));
            names.push_back(
                std::make_unique<plat::ScopedDeviceBackend>("kivkbpos.vxd", usbKeyboard_->device(Name::Vxd)));
        }
        // Gives version 5.0, which the opening lines show. commandLine_ stays empty, so the
        // transcripts find the log and profile at their places under the root.
        torva::KeyboardSetup setup({build, root_, commandLine_, 5, 0});
        Run result;
        std::atomic<bool> done{false};
        // The program runs on its own thread so this one can step the clock that drives the
        // program's timer.
        std::thread program([&] {
            result.exitCode = setup.run();
            done = true;
        });
        // A second at a time, each time once the last tick was taken (or nothing took it: the timer
        // is not running yet, or the program waits on the clock otherwise).
        while (!done) {
            // Each pass advances the clock one second, then waits up to 200 ms for ticks() to
            // move. When nothing takes the tick the loop simply goes on after the wait, and it
            // ends only once run() has returned.
            const int before = setup.ticks();
            clock_->advance(1000);
            for (int i = 0; i < 200 && !done && setup.ticks() == before; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        program.join();
        // The log is read back only after the thread has joined, once the run is over.
        std::ifstream in(setup.logPath(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        result.log = plain(text.str());
        return result;
    }

    std::string plain(std::string log) {
        // Every occurrence of the root becomes <root>, so the expected text does not depend on the
        // temporary path.
        for (size_t at; (at = log.find(root_)) != std::string::npos;) log.replace(at, root_.size(), "<root>");
        // Only the first line shaped as weekday, month, day of month, time and four-digit year
        // becomes <date>: the one opening() expects after the rule.
        const std::regex date(R"(\n[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}\n)");
        return std::regex_replace(log, date, "\n<date>\n", std::regex_constants::format_first_only);
    }

    // Win2000 logs the version line alone. NT 4.0 puts its banner right after the version with no
    // line end between, and the code file's pattern is left unexpanded. The VxD build logs both
    // version lines.
    static std::string opening(Build build) {
        std::string text = "\n" + kRule + "\n<date>\n";
        if (build == Build::Win2000) return text + "Windows NT version: 5.0 .\n";
        if (build == Build::Nt4)
            return text +
                   "Windows NT version: 5.0  Code Update : <root>/bin/KIV%03d.KBD\n"
                   "Log file    : <root>/log/KIVTORVA.LOG\n"
                   "Profile     : <root>/KIVSYS.RES\n";
        return text + "Windows 98 version: 5.0  MS-DOS version: 5.0\n";
    }
    // The banner ps2Path writes on every build other than NT 4.0.
    static std::string ps2Lines() {
        return "PS/2 attached ZUN POS Keyboard\n"
               "Log file    : <root>/log/KIVTORVA.LOG\n"
               "Profile     : <root>/KIVSYS.RES\n";
    }

    sim::PosKeyboard::State planarState() const { return planarKeyboard_->state(); }

    simtest::TempDir dir_;
    std::string root_;
    std::string commandLine_;
    // Replaces the program's clock for the fixture's lifetime, so its timers and sleeps advance
    // only when run() steps the clock.
    plat::ScopedManualClock clock_;
    sim::PosKeyboardDescription planar_;
    sim::PosKeyboardDescription usb_;
    std::shared_ptr<sim::PosKeyboard> planarKeyboard_;
    std::shared_ptr<sim::PosKeyboard> usbKeyboard_;
};

// Exercises the profile's rules: a comment and an empty line, a key in capitals, a blank before a
// pair, a blank as separator, doubleKey01 repeated where only its first line counts, a click word
// with a blank before it, and a last line without a line end.
const char* const kPairsProfile =
    "! double keys\n"
    "\n"
    "KIVTORVA.SYSTEM.DOUBLEKEY01:75,76\n"
    "kivtorva.system.doubleKey02:75,81\n"
    "kivtorva.system.doubleKey03:0,0\n"
    "kivtorva.system.doubleKey04: 0,0\n"
    "kivtorva.system.doubleKey05:80 85\n"
    "kivtorva.system.doubleKey01:77,78\n"
    "kivtorva.system.keyboardClick: loud\n"
    "kivtorva.system.keyboardLightsOn:5";

// Without the registry value, the Win2000 build logs one line and ends with 0.
TEST_F(KeyboardSetupTest, NoSystemKeyboard) {
    Run r = run(Build::Win2000);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.log, opening(Build::Win2000) + "No system keyboard\n");
    attached(7);
    r = run(Build::Win98);
    EXPECT_EQ(r.log, opening(Build::Win98) + "No system keyboard selected\n");
}

// Three ways an open can fail, each ending with 1: the keyboard on Win2000 with a generic error,
// the code-update device after the keyboard opened (error 50), and the VxD on Win98 (error 50).
TEST_F(KeyboardSetupTest, DriverThatCannotBeOpenedEndsWithOne) {
    attached(1);
    planar_.openFails = true;
    Run r = run(Build::Win2000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.log, opening(Build::Win2000) + ps2Lines() + "Invalid Handle.\n");

    // Designated initializers reset every other field of the description to its default.
    planar_ = {.openError = 50, .codeUpdateOpenFails = true};
    r = run(Build::Win2000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.log, opening(Build::Win2000) + ps2Lines() +
                         "Keyboard Handle Found\n"
                         "Invalid Handle - CodeUpdate Device not supported\n");

    planar_ = {.openFails = true, .openError = 50};
    r = run(Build::Win98);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.log, opening(Build::Win98) +
                         "PS/2 system attached keyboardCode Update : <root>/bin/KIV%03d.KBD\n"
                         "Log file    : <root>/log/KIVTORVA.LOG\n"
                         "Profile     : <root>/KIVSYS.RES\n"
                         "Device not support DeviceIOCTL\n");
}

// A keyboard with another id gets only the query, request 100: no double keys, no code update and
// no enable.
TEST_F(KeyboardSetupTest, WrongKeyboardGetsNothingButTheQuery) {
    attached(1);
    planar_.keyboardId = 0x88AB;
    profile(kPairsProfile);
    const Run r = run(Build::Win2000);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.log, opening(Build::Win2000) + ps2Lines() +
                         "Keyboard Handle Found\n"
                         "Keyboard CodeUpdate Device Handle Found\n"
                         "QUERY_KEYBOARD_PARMS: KeyBoardID = 88AB, MSRtype = 0002, EClevel = 05\n"
                         "ZUN Retail POS keyboard not found\n");
    EXPECT_EQ(planarState().requests, (std::vector<uint16_t>{100}));
}

// The keyboard reports current code by default. Its only requests are the query, the double keys,
// the code-update query and the enable.
TEST_F(KeyboardSetupTest, PairsOnAKeyboardThatHasItsCode) {
    attached(1);
    profile(kPairsProfile);
    const Run r = run(Build::Win2000);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.log, opening(Build::Win2000) + ps2Lines() +
                         "Keyboard Handle Found\n"
                         "Keyboard CodeUpdate Device Handle Found\n"
                         "QUERY_KEYBOARD_PARMS: KeyBoardID = 87AB, MSRtype = 0002, EClevel = 05\n"
                         "Invalid double key 1: [75,81]\n"
                         "Invalid double key 2: 75,81"
                         "Invalid double key 1: [0,0]\n"
                         "Invalid double key 2:  0,0"
                         "Code Update already completed.\n"
                         " Keyboard Enabled.\n");
    // 75-76 (the first line of its key), 80-85 (a blank between); no click nor LEDs for such a keyboard.
    const sim::PosKeyboard::State s = planarState();
    EXPECT_EQ(s.doubleKeys, (Pairs{{75, 76}, {80, 85}}));
    EXPECT_EQ(s.requests, (std::vector<uint16_t>{100, 101, 110, 104}));
    EXPECT_TRUE(s.enabled);
}

// The profile has no pairs, so no double-key request is made; there is no code file, so the
// keyboard is enabled and the click sent right away.
TEST_F(KeyboardSetupTest, CodeUpdateNeededWithoutAFile) {
    attached(1);
    planar_.codeCurrent = false;
    profile("kivtorva.system.keyboardClick: medium\nkivtorva.system.keyboardLightsOn:16\n");
    const Run r = run(Build::Win2000);
    EXPECT_EQ(r.log, opening(Build::Win2000) + ps2Lines() +
                         "Keyboard Handle Found\n"
                         "Keyboard CodeUpdate Device Handle Found\n"
                         "QUERY_KEYBOARD_PARMS: KeyBoardID = 87AB, MSRtype = 0002, EClevel = 05\n"
                         "Double Keys not updated\n"
                         "Trying POS code update with: <root>/bin/KIV005.KBD\n"
                         "No POS code update file. Keyboard Enabled.\n"
                         "send keyboard click\n");
    EXPECT_EQ(planarState().click, 0);  // an unknown word is off; LEDs of 16 are not sent
    EXPECT_EQ(planarState().requests, (std::vector<uint16_t>{100, 110, 104, 107}));
}

// The timer takes one state per tick: start the update, poll while it is not done and again once
// it is (codeUpdatePolls is 1), set click and LEDs, then enable. The last enable line comes from
// ps2Path after runCodeUpdate returns.
TEST_F(KeyboardSetupTest, CodeUpdateStepByStep) {
    // The same run whether the drivers answer at once or later, from their own thread.
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "late answers" : "answers at once");
        attached(1);
        planar_.codeCurrent = false;
        planar_.codeUpdatePolls = 1;
        // completePending makes the drivers answer later, from their own thread.
        planar_.completePending = late;
        profile(kPairsProfile);
        codeFile(40);
        const Run r = run(Build::Win2000);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.log, opening(Build::Win2000) + ps2Lines() +
                             "Keyboard Handle Found\n"
                             "Keyboard CodeUpdate Device Handle Found\n"
                             "QUERY_KEYBOARD_PARMS: KeyBoardID = 87AB, MSRtype = 0002, EClevel = 05\n"
                             "Invalid double key 1: [75,81]\n"
                             "Invalid double key 2: 75,81"
                             "Invalid double key 1: [0,0]\n"
                             "Invalid double key 2:  0,0"
                             "Trying POS code update with: <root>/bin/KIV005.KBD\n"
                             "Keyboard Disabled.\n"
                             "WM_TIMER: TimerCount 1\n"
                             " CodeUpdateState 0: TimerCount 1\n"
                             " Start Code Update: TimerCount 1\n"
                             "WM_TIMER: TimerCount 2\n"
                             " CodeUpdateState 1: TimerCount 2\n"
                             " QueryUpdate Success: TimerCount 2\n"
                             " Code Update NOT Complete yet.\n"
                             "WM_TIMER: TimerCount 3\n"
                             " CodeUpdateState 1: TimerCount 3\n"
                             " QueryUpdate Success: TimerCount 3\n"
                             " Code Update Done.\n"
                             "WM_TIMER: TimerCount 4\n"
                             " CodeUpdateState 2: TimerCount 4\n"
                             "send keyboard click\n"
                             "send keyboard LEDs\n"
                             "WM_TIMER: TimerCount 5\n"
                             " CodeUpdateState 3: TimerCount 5\n"
                             " Keyboard Enabled.\n"
                             " Keyboard Enabled.\n");
        const sim::PosKeyboard::State s = planarState();
        EXPECT_EQ(s.codeUpdates, 1u);
        EXPECT_EQ(s.image.size(), 38u);  // the file from its third byte
        EXPECT_EQ(s.click, 2);
        EXPECT_EQ(s.leds, 5);
        EXPECT_TRUE(s.enabled);
    }
}

// With 100 polls needed, the update is never done. Ticks 2 to 15 each poll once, tick 16 times
// out, and the keyboard is then enabled again.
TEST_F(KeyboardSetupTest, CodeUpdateThatNeverCompletesTimesOut) {
    attached(1);
    planar_.codeCurrent = false;
    planar_.codeUpdatePolls = 100;
    codeFile(40);
    const Run r = run(Build::Win2000);
    std::string ticks;
    for (int t = 2; t <= 15; ++t) {
        ticks += "WM_TIMER: TimerCount " + std::to_string(t) + "\n CodeUpdateState 1: TimerCount " +
                 std::to_string(t) + "\n QueryUpdate Success: TimerCount " + std::to_string(t) +
                 "\n Code Update NOT Complete yet.\n";
    }
    EXPECT_EQ(r.log, opening(Build::Win2000) + ps2Lines() +
                         "Keyboard Handle Found\n"
                         "Keyboard CodeUpdate Device Handle Found\n"
                         "QUERY_KEYBOARD_PARMS: KeyBoardID = 87AB, MSRtype = 0002, EClevel = 05\n"
                         "Double Keys not updated\n"
                         "Trying POS code update with: <root>/bin/KIV005.KBD\n"
                         "Keyboard Disabled.\n"
                         "WM_TIMER: TimerCount 1\n"
                         " CodeUpdateState 0: TimerCount 1\n"
                         " Start Code Update: TimerCount 1\n" +
                         ticks +
                         "WM_TIMER: TimerCount 16\n"
                         "Code update timed out\n"
                         " Keyboard Enabled.\n"
                         " Keyboard Enabled.\n");
}

// Requests 104 and 108 fail: the disable is tried twice, the update fails at its first state, and
// both enables fail along with their retries.
TEST_F(KeyboardSetupTest, FailingRequests) {
    attached(1);
    planar_.codeCurrent = false;
    planar_.failingRequests = {104, 108};
    codeFile(40);
    Run r = run(Build::Win2000);
    EXPECT_EQ(r.log, opening(Build::Win2000) + ps2Lines() +
                         "Keyboard Handle Found\n"
                         "Keyboard CodeUpdate Device Handle Found\n"
                         "QUERY_KEYBOARD_PARMS: KeyBoardID = 87AB, MSRtype = 0002, EClevel = 05\n"
                         "Double Keys not updated\n"
                         "Trying POS code update with: <root>/bin/KIV005.KBD\n"
                         "Retry Failed: Could not Disable Keyboard.\n"
                         "WM_TIMER: TimerCount 1\n"
                         " CodeUpdateState 0: TimerCount 1\n"
                         " Code update failed\n"
                         " Retry Failed: Could not Enable Keyboard.\n"
                         " Retry Failed: Could not Enable Keyboard.\n");

    // A query that fails leaves the keyboard unknown.
    planar_ = {.failingRequests = {100}};
    // A failing query logs no QUERY line.
    r = run(Build::Win2000);
    EXPECT_EQ(r.log, opening(Build::Win2000) + ps2Lines() +
                         "Keyboard Handle Found\n"
                         "Keyboard CodeUpdate Device Handle Found\n"
                         "ZUN Retail POS keyboard not found\n");
}

// A 1-byte file and a 4,099-byte file are refused before the update starts, and the keyboard is
// enabled again. A 4,098-byte file, less its first two bytes, fills the envelope's 4,096 data
// bytes.
TEST_F(KeyboardSetupTest, CodeUpdateFilesARequestCannotCarryAreRefused) {
    attached(1);
    planar_.codeCurrent = false;
    for (const size_t size : {size_t{1}, size_t{4099}}) {
        codeFile(size);
        const Run r = run(Build::Win2000);
        EXPECT_EQ(r.log, opening(Build::Win2000) + ps2Lines() +
                             "Keyboard Handle Found\n"
                             "Keyboard CodeUpdate Device Handle Found\n"
                             "QUERY_KEYBOARD_PARMS: KeyBoardID = 87AB, MSRtype = 0002, EClevel = 05\n"
                             "Double Keys not updated\n"
                             "Trying POS code update with: <root>/bin/KIV005.KBD\n"
                             "Code update file refused: " +
                             std::to_string(size) + " bytes\n Keyboard Enabled.\n");
        EXPECT_EQ(planarState().codeUpdates, 0u);
        EXPECT_TRUE(planarState().enabled);
    }
    codeFile(4098);
    run(Build::Win2000);
    EXPECT_EQ(planarState().image.size(), 4096u);
}

// A registry value of 0 with the USB keyboard present takes usbPath. The pairs are checked by
// range, so 75-81 is kept, and the registry holds them as text.
TEST_F(KeyboardSetupTest, UsbKeyboardTakesPairsByRangeAndTheRegistryKeepsThem) {
    attached(0);
    usb_.present = true;
    profile(kPairsProfile);
    const Run r = run(Build::Win2000);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.log, opening(Build::Win2000) +
                         "USB System attached GELMAR keyboard\n"
                         "Invalid double key 1: [0,0]\n"
                         "Invalid double key 2:  0,0"
                         "Update double keys\n"
                         "USB Keyboard Handle Found\n"
                         "Do double keys\n"
                         "double keys done\n");
    EXPECT_EQ(usbKeyboard_->state().doubleKeys, (Pairs{{75, 76}, {75, 81}, {80, 85}}));
    plat::Handle key = plat::kNullHandle;
    ASSERT_EQ(
        plat::regOpenKey(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\kivkbpos", key), 0u);
    // size goes in as the buffer's room and comes back as the stored length: seven bytes, with the
    // final 0.
    uint8_t data[16] = {};
    uint32_t size = sizeof data;
    ASSERT_EQ(plat::regQueryValue(key, "doubleKeys", nullptr, data, size), 0u);
    plat::regCloseKey(key);
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), (std::vector<uint8_t>{75, 76, 75, 81, 80, 85, 0}));
}

// No registry value is written, yet the NT 4.0 build takes the PS/2 path. With codeUpdatePolls at
// 0 the first poll finds the update done, and the disable and both enables switch the mouse too.
TEST_F(KeyboardSetupTest, Nt4BuildSwitchesTheMouseToo) {
    planar_.codeCurrent = false;
    planar_.codeUpdatePolls = 0;
    profile("kivtorva.system.doubleKey01:75,76\nkivtorva.system.keyboardLightsOn:3\n");
    codeFile(10);
    const Run r = run(Build::Nt4);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.log, opening(Build::Nt4) +
                         "Keyboard Handle Found\n"
                         "QUERY_KEYBOARD_PARMS: KeyBoardID = 87AB, MSRtype = 0002, EClevel = 05\n"
                         "Trying POS code update with: <root>/bin/KIV005.KBD\n"
                         "Keyboard Disabled.\n"
                         "Mouse Disabled.\n"
                         "Start Code Update\n"
                         "Code Update Done.\n"
                         "send keyboard LEDs\n"
                         "Code update completed\n"
                         "Keyboard Enabled.\n"
                         "Mouse Enabled.\n"
                         "Keyboard Enabled.\n"
                         "Mouse Enabled.\n");
    const sim::PosKeyboard::State s = planarState();
    EXPECT_EQ(s.codeUpdates, 1u);  // through the keyboard's own driver: no code-update driver here
    EXPECT_TRUE(s.mouseEnabled);
    EXPECT_EQ(s.leds, 3);
}

// Win98 PS/2 through the vkd VxD: the keyboard is queried twice, pairs are checked by range, click
// and LEDs follow the double keys, and code-update mode brackets the update. The 12-byte file
// reaches the keyboard as 10 bytes.
TEST_F(KeyboardSetupTest, Win98BuildThroughTheVxds) {
    attached(1);
    planar_.codeCurrent = false;
    planar_.codeUpdatePolls = 0;
    profile(kPairsProfile);
    codeFile(12);
    Run r = run(Build::Win98);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.log, opening(Build::Win98) +
                         "PS/2 system attached keyboardCode Update : <root>/bin/KIV%03d.KBD\n"
                         "Log file    : <root>/log/KIVTORVA.LOG\n"
                         "Profile     : <root>/KIVSYS.RES\n"
                         "Invalid double key 1: [0,0]\n"
                         "Invalid double key 2:  0,0"
                         "send keyboard click\n"
                         "send keyboard LEDs\n"
                         "Start Code Update\n"
                         "Code update completed\n");
    sim::PosKeyboard::State s = planarState();
    EXPECT_EQ(s.requests,
              (std::vector<uint16_t>{100, 100, 101, 107, 102, 110, 111, 108, 110, 104, 111, 111}));
    EXPECT_EQ(s.doubleKeys, (Pairs{{75, 76}, {75, 81}, {80, 85}}));
    EXPECT_EQ(s.image.size(), 10u);
    EXPECT_FALSE(s.keysHeld);

    // The same fixture switched to USB: a failing request 101 makes the VxD path log that the
    // double keys were not updated.
    attached(0);
    usb_.present = true;
    usb_.failingRequests = {101};
    profile("kivtorva.system.doubleKey01:75,81\n");
    r = run(Build::Win98);
    EXPECT_EQ(r.log, opening(Build::Win98) +
                         "USB system attached keyboardLog file    : <root>/log/KIVTORVA.LOG\n"
                         "Profile     : <root>/KIVSYS.RES\n"
                         "Double keys dowload\n"
                         "Double keys not updated\n");
}

}  // namespace
