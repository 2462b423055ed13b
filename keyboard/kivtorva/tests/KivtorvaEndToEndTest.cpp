// KIVTORVA as the launcher runs it at boot: the real program in a scratch install tree, against kivsim's
// keyboard drivers, then what the keyboard was told as kivsim's control device reports it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/device/Device.h"
#include "platform/device/SimulatedTerminal.h"
#include "platform/registry/Registry.h"
#include "sim/control/SimControl.h"
#include "tests/support/SimulatedSystem.h"

namespace {

using namespace std::chrono_literals;

// The terminal's registry says a PS/2 POS keyboard is attached.
void attachPs2Keyboard(const vesktest::ScratchInstall& install) {
    plat::regSetStorePath(install.root() / "registry.dat");
    plat::Handle key = plat::kNullHandle;
    ASSERT_EQ(plat::regCreateKey(plat::HKEY_LOCAL_MACHINE, "Software\\ZUN\\Vesk", key), 0u);
    ASSERT_EQ(plat::regSetDword(key, "PosSystemAttachedKeyboard", 1), 0u);
    plat::regCloseKey(key);
    plat::regSetStorePath({});
}

// What the planar keyboard was told, as kivsim's control device reports it.
simctl::KeyboardState planarState() {
    simctl::KeyboardState state{};
    EXPECT_EQ(plat::connectSimulatedTerminal(), 0u);
    plat::Handle control = plat::kNullHandle;
    EXPECT_EQ(plat::createFile(std::string("\\\\.\\") + simctl::kControlDevice,
                               plat::GENERIC_READ | plat::GENERIC_WRITE,
                               plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, false, control),
              0u);
    simctl::KeyboardQuery query{};
    uint32_t bytes = 0;
    EXPECT_EQ(plat::deviceIoControl(control, simctl::kQueryKeyboard, &query, sizeof query, &state,
                                    sizeof state, &bytes, nullptr),
              0u);
    plat::closeHandle(control);
    plat::disconnectSimulatedTerminal();
    return state;
}

TEST(KivtorvaEndToEndTest, SetsUpThePlanarKeyboardOfTheSimulatedTerminal) {
    vesktest::ScratchInstall install{"kivsim", "KIVTORVA", "terminal.kiv"};
    vesktest::Child kivsim = vesktest::startKivsim(install);
    ASSERT_TRUE(kivsim.started());
    attachPs2Keyboard(install);
    install.writeFile("KIVSYS.RES",
                      "! keyboard set-up\n"
                      "kivtorva.system.doubleKey01:75,76\n"
                      "kivtorva.system.doubleKey02:77,78\n"
                      "kivtorva.system.keyboardClick:SOFT\n");

    vesktest::Child setup(install, "KIVTORVA");
    uint32_t exitCode = 99;
    ASSERT_TRUE(setup.waitExit(20s, exitCode));
    EXPECT_EQ(exitCode, 0u);
    const std::string log = install.readFile("log/KIVTORVA.LOG");
    EXPECT_NE(log.find("QUERY_KEYBOARD_PARMS: KeyBoardID = 87AB, MSRtype = 0002, EClevel = 00\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Code Update already completed.\n Keyboard Enabled.\n"), std::string::npos) << log;

    const simctl::KeyboardState state = planarState();
    EXPECT_EQ(state.doubleKeyPairs, 2);
    EXPECT_EQ(std::string(state.doubleKeys, state.doubleKeys + 4), std::string({75, 76, 77, 78}));
    EXPECT_EQ(state.enabled, 1);
    EXPECT_EQ(state.click, 0) << "a keyboard that has its code gets no click";
    EXPECT_EQ(state.lastRequest, 104);
}

// The whole command line is the profile's path, as the service launcher gives it: "--help" is a profile
// like any other (here a file of that name in the current folder), not a request for a usage text.
TEST(KivtorvaEndToEndTest, TheWholeCommandLineIsTheProfilesPathEvenWhenItLooksLikeAnOption) {
    vesktest::ScratchInstall install{"kivsim", "KIVTORVA", "terminal.kiv"};
    vesktest::Child kivsim = vesktest::startKivsim(install);
    ASSERT_TRUE(kivsim.started());
    attachPs2Keyboard(install);
    install.writeFile("KIVSYS.RES", "! no double keys\n");
    install.writeFile("--help", "kivtorva.system.doubleKey01:75,76\nkivtorva.system.doubleKey02:77,78\n");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(install.root());
    vesktest::Child setup(install, "KIVTORVA", {"--help"});
    std::filesystem::current_path(before);
    uint32_t exitCode = 99;
    ASSERT_TRUE(setup.waitExit(20s, exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(planarState().doubleKeyPairs, 2) << "the pairs of the profile named \"--help\"";
}

// A stop signal during the code update ends its loop; the keyboard is enabled again and the program
// ends normally.
TEST(KivtorvaEndToEndTest, StopSignalDuringTheCodeUpdate) {
    vesktest::ScratchInstall install{"kivsim", "KIVTORVA", "terminal.kiv"};
    install.writeFile("bin/terminal.kiv",
                      install.readFile("bin/terminal.kiv") +
                          "planar.keyboard.needsCode: true\nplanar.keyboard.codePolls: 1000\n");
    install.writeFile("bin/KIV000.KBD", std::string("\0\0\4\0abcd", 8));
    vesktest::Child kivsim = vesktest::startKivsim(install);
    ASSERT_TRUE(kivsim.started());
    attachPs2Keyboard(install);

    vesktest::Child setup(install, "KIVTORVA");
    ASSERT_TRUE(vesktest::eventually(
        [&] { return install.readFile("log/KIVTORVA.LOG").find("Start Code Update") != std::string::npos; },
        20s));
    EXPECT_EQ(planarState().enabled, 0) << "disabled for the update";
    setup.kill(SIGTERM);
    uint32_t exitCode = 99;
    ASSERT_TRUE(setup.waitExit(20s, exitCode));
    EXPECT_EQ(exitCode, 0u);
    const simctl::KeyboardState state = planarState();
    EXPECT_EQ(state.enabled, 1);
    EXPECT_EQ(state.codeUpdates, 1u);
    EXPECT_EQ(state.imageLength, 6u);
}

}  // namespace
