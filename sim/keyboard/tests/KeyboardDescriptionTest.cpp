// The keyboards of a terminal description: their entries, what is refused, and the devices the
// terminal host then plays.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry/Registry.h"
#include "sim/keyboard/tests/KeyboardTestSupport.h"
#include "sim/kivsim/TerminalDescription.h"
#include "sim/kivsim/TerminalHost.h"
#include "sim/tests/TempDir.h"
#include "sim/usbtree/tests/DefaultTreeNames.h"

namespace {

using kivsim::parseTerminalDescription;

// The state path for the parse-only cases; the host test passes its temporary directory instead.
const std::filesystem::path kState = "/var/lib/kivsim-test";
// A valid card the cases add to, so that only the keyboard entries vary.
const std::string kCard = "card1.kind: optionSelect\ncard1.slot: 1\ncard1.adapterId: 0xFFE2\n";

// Reads the whole default terminal description from the file that VESK_DEFAULT_TERMINAL names.
std::string defaultTerminal() {
    std::ifstream in(VESK_DEFAULT_TERMINAL);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The defaults are what a present keyboard gets when the text has no keyboard entries, as the
// second case shows. codeCurrent and codeUpdatePolls keep the struct's own defaults.
sim::PosKeyboardDescription keyboard(bool present, uint16_t id = 0x87AB, uint16_t variant = 1,
                                     uint16_t reader = 2, uint8_t ecLevel = 0, bool openFails = false) {
    sim::PosKeyboardDescription k;
    k.present = present;
    k.keyboardId = id;
    k.variant = variant;
    k.readerType = reader;
    k.ecLevel = ecLevel;
    k.openFails = openFails;
    return k;
}

// A keyboard that asks for its code until `polls` queries after the update.
sim::PosKeyboardDescription needingCode(uint16_t polls) {
    sim::PosKeyboardDescription k = keyboard(true);
    k.codeCurrent = false;
    k.codeUpdatePolls = polls;
    return k;
}

// Compares field by field, so a field added to PosKeyboardDescription goes unchecked until it is
// listed here. where names the case in any failure.
void expectSame(const sim::PosKeyboardDescription& got, const sim::PosKeyboardDescription& want,
                const std::string& where) {
    EXPECT_EQ(got.present, want.present) << where;
    EXPECT_EQ(got.openFails, want.openFails) << where;
    EXPECT_EQ(got.keyboardId, want.keyboardId) << where;
    EXPECT_EQ(got.variant, want.variant) << where;
    EXPECT_EQ(got.readerType, want.readerType) << where;
    EXPECT_EQ(got.ecLevel, want.ecLevel) << where;
    EXPECT_EQ(got.codeCurrent, want.codeCurrent) << where;
    EXPECT_EQ(got.codeUpdatePolls, want.codeUpdatePolls) << where;
}

TEST(KeyboardDescription, EntriesReachTheKeyboards) {
    struct Case {
        std::string text;
        sim::PosKeyboardDescription planar;
        sim::PosKeyboardDescription usb;
    };
    // With no keyboard entries the planar keyboard is present and the USB one absent. Each later
    // case changes one thing from that. Describing the USB keyboard, as with usbKeyboard.variant,
    // makes it present without a usbKeyboard: present entry.
    const Case cases[] = {
        {defaultTerminal(), keyboard(true), keyboard(false)},
        {kCard, keyboard(true), keyboard(false)},
        {kCard + "planar.keyboard: none\n", keyboard(false), keyboard(false)},
        {kCard + "planar.keyboard.id: 0x88AB\nplanar.keyboard.variant: 7\nplanar.keyboard.reader: 0\n"
                 "planar.keyboard.ecLevel: 0x85\nplanar.keyboard.open: fail\n",
         keyboard(true, 0x88AB, 7, 0, 0x85, true), keyboard(false)},
        {kCard + "usbKeyboard: present\n", keyboard(true), keyboard(true)},
        {kCard + "planar.keyboard.needsCode: true\nplanar.keyboard.codePolls: 5\n", needingCode(5),
         keyboard(false)},
        {kCard + "planar.keyboard: none\nusbKeyboard.variant: 3\nusbKeyboard.open: ok\n", keyboard(false),
         keyboard(true, 0x87AB, 3)},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto d = parseTerminalDescription(c.text, kState, error);
        // Stops at the first case that fails to parse and prints its text with the parser's error.
        ASSERT_TRUE(d) << c.text << error;
        expectSame(d->planarKeyboard, c.planar, "planar: " + c.text);
        expectSame(d->usbKeyboard, c.usb, "usb: " + c.text);
    }
}

TEST(KeyboardDescription, RefusedEntriesAreNamed) {
    struct Case {
        std::string entries;
        std::string expected;  // the error starts with this
    };
    // The parser refuses each of these: a value out of range, a value that is not a number, a word
    // outside the allowed set, and a describing entry for a keyboard set to none. It also refuses
    // an unknown entry, a suffix on a known entry, an empty value, and planar entries other than
    // the keyboard.
    const Case cases[] = {
        {"planar.keyboard.id: 0x10000\n", "planar.keyboard.id: \"0x10000\" is not within 0-65535"},
        {"planar.keyboard.ecLevel: 256\n", "planar.keyboard.ecLevel: \"256\" is not within 0-255"},
        {"planar.keyboard.codePolls: 1001\n", "planar.keyboard.codePolls: \"1001\" is not within 0-1000"},
        {"planar.keyboard.reader: two\n", "planar.keyboard.reader: \"two\" is not a number"},
        {"planar.keyboard.open: maybe\n", "planar.keyboard.open: \"maybe\" is none of ok fail"},
        {"planar.keyboard: pos\n", "planar.keyboard: \"pos\" is none of present none"},
        {"planar.keyboard: none\nplanar.keyboard.id: 0x87AB\n",
         "planar.keyboard: \"none\", yet planar.keyboard.id describes it"},
        {"usbKeyboard: none\nusbKeyboard.reader: 0\n",
         "usbKeyboard: \"none\", yet usbKeyboard.reader describes it"},
        {"planar.keyboard.colour: red\n", "planar.keyboard.colour: not an entry"},
        {"planar.keyboard.id.low: 1\n", "planar.keyboard.id.low: not an entry"},
        {"usbKeyboard.open:\n", "usbKeyboard.open: \"\" is none of ok fail"},
        {"planar.mouse: ps2\n", "planar.mouse: kept for a later version"},
        {"planar: keyboard\n", "planar: kept for a later version"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parseTerminalDescription(kCard + c.entries, kState, error)) << c.entries;
        // Only the start of the error is compared, so the parser may add detail after it.
        EXPECT_EQ(error.substr(0, c.expected.size()), c.expected) << c.entries;
    }
}

// The host plays the keyboards the description has, under their drivers' names.
TEST(KeyboardDescription, HostPlaysTheDescribedKeyboards) {
    // One temporary directory holds both the registry store and the state path, so the host's
    // files from this test land in it.
    simtest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    plat::regSetStorePath(dir.file("registry.dat"));
    std::string error;
    const auto d = parseTerminalDescription(
        defaultTerminal() + "planar.keyboard.open: fail\nusbKeyboard.id: 0x88AB\nusbKeyboard.reader: 0\n",
        dir.file(""), error);
    ASSERT_TRUE(d) << error;
    {
        // The host is scoped to this block so it ends before the registry path is reset.
        auto host = kivsim::TerminalHost::start(*d, {.poll = false, .kernel = {}}, error);
        ASSERT_TRUE(host) << error;
        std::vector<std::string> names;
        // Each user device is entered into the device namespace under its own name for the length
        // of the block, so openDevice can reach it.
        std::vector<std::unique_ptr<plat::ScopedDeviceBackend>> registered;
        for (const auto& device : host->userDevices()) {
            names.push_back(device.name);
            registered.push_back(std::make_unique<plat::ScopedDeviceBackend>(device.name, device.backend));
        }
        // The names must match exactly and in order, together with the default USB tree's names as
        // withDefaultUsbTree adds them.
        EXPECT_EQ(names, simusbtest::withDefaultUsbTree({"KIVKBD", "kivkbpos", "KIVCDUP", "vkd",
                                                         "kivkbpos.vxd", "KIVSIMCTL", "KIVDCS.VXD"}));

        uint32_t openError = 0;
        // The planar keyboard has open: fail, so its name is present but refuses to open, reported
        // as file-not-found.
        EXPECT_EQ(kbdtest::openDevice("KIVKBD", &openError), plat::kNullHandle);
        EXPECT_EQ(openError, plat::ERROR_FILE_NOT_FOUND);
        // The device was entered as kivkbpos yet is opened as KIVKBPOS; the test expects names to
        // match without regard to case.
        const plat::Handle usb = kbdtest::openDevice("KIVKBPOS", &openError);
        ASSERT_EQ(openError, 0u);
        const kbdtest::Reply r = kbdtest::call(usb, kbdtest::keyboardCode(kbd::kQueryKeyboard));
        EXPECT_EQ(r.error, 0u);
        // The reply carries the USB entries: the id 0x88AB at data offset 0 and the reader type 0
        // at offset 4.
        EXPECT_EQ(r.envelope.data16(0), 0x88AB);
        EXPECT_EQ(r.envelope.data16(4), 0u);
        EXPECT_EQ(plat::closeHandle(usb), 0u);
    }
    // Puts the registry store back to its default so later tests stop using this test's file.
    plat::regSetStorePath({});
}

}  // namespace
