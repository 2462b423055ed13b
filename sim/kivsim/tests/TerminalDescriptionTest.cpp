// The terminal description: the default one, every entry into the machine's description, and entries
// that are refused with their names.
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include <fstream>
#include <sstream>
#include <string>

#include "sim/kivsim/TerminalDescription.h"
#include "sim/tests/TempDir.h"

namespace {

using kivsim::CardFirmwareModel;
using kivsim::parseTerminalDescription;
using sim::CardKind;

const std::filesystem::path kState = "/var/lib/kivsim-test";

// Reads a whole file into a string. A file that cannot be opened gives an empty string, and the
// parse then judges that empty text.
std::string fileText(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(TerminalDescription, DefaultIsOneOptionSelectSioCardWithItsDevicesAndTheBoardNvram) {
    std::string error;
    // VESK_DEFAULT_TERMINAL is a path given at build time to the terminal file that ships. The
    // test reads it, so a change to that file has to keep every value checked here.
    const auto d = parseTerminalDescription(fileText(VESK_DEFAULT_TERMINAL), kState, error);
    ASSERT_TRUE(d) << error;
    EXPECT_TRUE(d->machine.optionSelectBus);
    // value_or turns a missing identifier into "AT/AT COMPATIBLE". The check passes only if an
    // identifier is given and it is some other text.
    EXPECT_NE(d->identifier.value_or("AT/AT COMPATIBLE"), "AT/AT COMPATIBLE")
        << "both drivers probe option select";
    EXPECT_FALSE(d->ioaddr);
    ASSERT_EQ(d->machine.cards.size(), 1u);
    const auto& card = d->machine.cards[0];
    EXPECT_EQ(card.kind, CardKind::OptionSelect);
    EXPECT_EQ(card.slot, 1u);
    EXPECT_EQ(card.adapterId, 0xFFE2);
    EXPECT_EQ(card.window, 0xDC000u);
    EXPECT_EQ(card.irq, 7u);
    EXPECT_TRUE(card.nvram.present);
    // The default file's NVRAM lands under the state directory as board.nvram.
    EXPECT_EQ(card.nvram.file, (kState / "board.nvram").string());
    EXPECT_EQ(d->firmware, std::vector<CardFirmwareModel>{CardFirmwareModel::Sio});
    ASSERT_EQ(d->sio.size(), 1u);
    // The devices are compared in order as tuples. SioCardWithItsLinkDevices shows that the parse
    // sorts them by port and then by address, whatever order the lines come in.
    std::vector<std::tuple<uint8_t, uint8_t, kivsim::LinkDeviceModel>> devices;
    for (const auto& device : d->sio[0].devices)
        devices.emplace_back(device.port, device.address, device.model);
    const std::vector<std::tuple<uint8_t, uint8_t, kivsim::LinkDeviceModel>> expected = {
        {0x11, 0x10, kivsim::LinkDeviceModel::Keyboard}, {0x11, 0x20, kivsim::LinkDeviceModel::Display},
        {0x11, 0x32, kivsim::LinkDeviceModel::Printer},  {0x11, 0x34, kivsim::LinkDeviceModel::Printer},
        {0x11, 0x35, kivsim::LinkDeviceModel::Printer},  {0x11, 0x54, kivsim::LinkDeviceModel::Drawer},
    };
    EXPECT_EQ(devices, expected);
    // The default terminal delivers interrupts on a thread of their own.
    EXPECT_EQ(d->machine.interruptDelivery, sim::InterruptController::Delivery::Thread);
}

TEST(TerminalDescription, EveryEntryReachesTheMachine) {
    // The text covers the line forms the reader accepts: a comment line starting with '!', a CRLF
    // ending, a tab after the colon, True/False in any case, trailing blanks, and numbers in
    // decimal or with 0x.
    const std::string text =
        "! a comment\n"
        "terminal.biosIdByte: 0x34\r\n"
        "terminal.modelByte:\t248\n"
        "terminal.optionSelectBus: False\n"
        "terminal.systemBoardId: 0xEE7D\n"
        "terminal.identifier: AT/AT COMPATIBLE\n"
        "terminal.ioaddr: 220 2A0 \n"
        "terminal.boardRegisters: TRUE\n"
        "terminal.cmos.0A: 0x26\n"
        "terminal.cmosExtended.49: 0x81\n"
        "terminal.boardPrimary.57: 0x25\n"
        "terminal.boardAux.4E: 0x3F\n"
        "card1.kind: isa\n"
        "card1.ioBase: 0x220\n"
        "card1.window: 0xD2800\n"
        "card1.irq: 11\n"
        "card1.selfTestMs: 1500\n"
        "card1.nvramAddress: 0xD4000\n"
        "card1.nvramFile: isa-1.nvram\n"
        "card1.machineId: 7331-001\n"
        "card1.firmware: loopback\n"
        "card2.kind: identificationPort\n"
        "card2.ioBase: 0x640\n"
        "card2.adapterId: 0xEFCB\n"
        "card2.neverReady: true\n"
        "card2.windowMappable: false\n"
        "card2.nvram: false\n"
        "card2.nvramSize: 32768\n";
    std::string error;
    const auto d = parseTerminalDescription(text, kState, error);
    ASSERT_TRUE(d) << error;
    const sim::MachineDescription& m = d->machine;
    EXPECT_EQ(m.biosIdByte, 0x34);
    // The decimal 248 written above is 0xF8.
    EXPECT_EQ(m.modelByte, 0xF8);
    EXPECT_FALSE(m.optionSelectBus);
    EXPECT_EQ(m.systemBoardId, 0xEE7D);
    EXPECT_EQ(d->identifier, "AT/AT COMPATIBLE");
    EXPECT_EQ(d->ioaddr, "220 2A0") << "blanks around a value are not part of it";
    EXPECT_TRUE(m.boardRegisters);
    EXPECT_EQ(m.cmos[0x0A], 0x26);
    // The cmosExtended array starts at register 0x40, so register 49 is stored at index 9.
    EXPECT_EQ(m.cmosExtended[0x49 - 0x40], 0x81);
    EXPECT_EQ(m.boardPrimary[0x57], 0x25);
    EXPECT_EQ(m.boardAux[0x4E], 0x3F);
    ASSERT_EQ(m.cards.size(), 2u);
    const auto& isa = m.cards[0];
    EXPECT_EQ(isa.kind, CardKind::Isa);
    EXPECT_EQ(isa.ioBase, 0x220);
    EXPECT_EQ(isa.window, 0xD2800u);
    EXPECT_EQ(isa.irq, 11u);
    EXPECT_EQ(isa.selfTestMs, 1500u);
    EXPECT_EQ(isa.nvram.address, 0xD4000u);
    EXPECT_EQ(isa.nvram.file, (kState / "isa-1.nvram").string());
    EXPECT_EQ(isa.nvram.machineId, "7331-001");
    const auto& idPort = m.cards[1];
    EXPECT_EQ(idPort.kind, CardKind::IdentificationPort);
    EXPECT_EQ(idPort.ioBase, 0x640);
    EXPECT_EQ(idPort.adapterId, 0xEFCB);
    EXPECT_EQ(idPort.irq, 7u) << "the default line";
    EXPECT_EQ(idPort.window, 0u);
    EXPECT_TRUE(idPort.neverReady);
    EXPECT_FALSE(idPort.windowMappable);
    EXPECT_FALSE(idPort.nvram.present);
    // nvram: false keeps the size given, but no file is named for the card.
    EXPECT_EQ(idPort.nvram.size, 32768u);
    EXPECT_TRUE(idPort.nvram.file.empty()) << "not kept";
    // There is one firmware entry per card, in card order. card2 gives no firmware, so it gets
    // None.
    EXPECT_EQ(d->firmware,
              (std::vector<CardFirmwareModel>{CardFirmwareModel::Loopback, CardFirmwareModel::None}));
}

TEST(TerminalDescription, RefusedEntriesAreNamed) {
    // A valid card the cases add to, so that only the entry under test is wrong.
    const std::string card = "card1.kind: optionSelect\ncard1.slot: 1\ncard1.adapterId: 0xFFE2\n";
    struct Case {
        std::string text;
        std::string expected;  // the error starts with this
    };
    // The cases show several rules. Too many digits is reported as "not a number", not as out of
    // range. A sign is not accepted. A register needs exactly two hex digits. card9 and card01 are
    // not entries. Cards must be numbered without gaps, so card3 with no card2 reports card2
    // missing. Repeating an entry is refused. Directives, continued lines, loose bindings and NUL
    // characters are refused.
    const Case cases[] = {
        {card + "terminal.colour: red\n", "terminal.colour: not an entry"},
        {card + "terminal.modelByte: 0x100\n", "terminal.modelByte: \"0x100\" is not within 0-255"},
        {card + "terminal.modelByte: 99999999999\n", "terminal.modelByte: \"99999999999\" is not a number"},
        {card + "terminal.modelByte: -1\n", "terminal.modelByte: \"-1\" is not a number"},
        {card + "terminal.modelByte:\n", "terminal.modelByte: \"\" is not a number"},
        {card + "terminal.optionSelectBus: yes\n", "terminal.optionSelectBus: \"yes\" is neither"},
        {card + "terminal.identifier: " + std::string(65, 'A') + "\n", "terminal.identifier: longer than 64"},
        {card + "terminal.cmos.80: 1\n", "terminal.cmos.80: registers are two hex digits, 00-7F"},
        {card + "terminal.cmos.7: 1\n", "terminal.cmos.7: registers are two hex digits"},
        {card + "terminal.cmosExtended.3F: 1\n",
         "terminal.cmosExtended.3F: registers are two hex digits, 40-7F"},
        {card + "terminal.boardAux.FF: 0x1FF\n", "terminal.boardAux.FF: \"0x1FF\" is not within 0-255"},
        {card + "*modelByte: 1\n", "*modelByte: loose bindings"},
        {card + "card1.irq: 16\n", "card1.irq: \"16\" is not within 0-15"},
        {card + "card1.window: 0xDC00G\n", "card1.window: \"0xDC00G\" is not a number"},
        {"card1.kind: optionSelect\ncard1.adapterId: 0xFFE2\ncard1.slot: 0\n",
         "card1.slot: \"0\" is not within 1-8"},
        {card + "card1.firmware: ring\n", "card1.firmware: \"ring\" is none of none loopback sio"},
        {card + "card1.nvramFile: ../board.nvram\n",
         "card1.nvramFile: \"../board.nvram\" is not a plain file"},
        {card + "card1.nvramFile: .hidden\n", "card1.nvramFile: \".hidden\" is not a plain file"},
        {card + "card1.machineId: 1234567890123456789012345\n", "card1.machineId: longer than 24"},
        {card + "card1.colour: red\n", "card1.colour: not an entry"},
        {card + "card9.kind: isa\n", "card9.kind: not an entry"},
        {card + "card01.kind: isa\n", "card01.kind: not an entry"},
        {card + "planar.mouse: ps2\n", "planar.mouse: kept for a later version"},
        {card + "usb.hub1.port2: scanner\n", "usb.hub1.port2: not an entry"},
        {"card1.kind: pci\n", "card1.kind: \"pci\" is none of isa identificationPort optionSelect"},
        {"card1.kind: isa\n", "card1.ioBase: missing"},
        {"card1.kind: optionSelect\ncard1.adapterId: 0xFFE2\n", "card1.slot: missing"},
        {"card1.window: 0xDC000\n", "card1.kind: missing"},
        {card + "card3.kind: isa\ncard3.ioBase: 0x220\n", "card2: missing"},
        {card + "terminal.modelByte: 1\nterminal.modelByte: 2\n", "terminal.modelByte: given twice"},
        {card + "#include \"other.kiv\"\n", "line 4: directives are not allowed"},
        {card + "terminal.modelByte 1\n", "line 4: no ':'"},
        {card + ": 1\n", "line 4: no resource name"},
        {card + "terminal.modelByte: \\\n 1\n", "line 4: continued lines are not allowed"},
        {card + "terminal.model Byte: 1\n", "terminal.model Byte: not an entry"},
        {card + "terminal..modelByte: 1\n", "terminal..modelByte: not a resource name"},
        {card + "terminal.modelByte.: 1\n", "terminal.modelByte.: not an entry"},
        {card + "terminal.identifier: A" + std::string(1, '\0') + "B\n", "line 4: holds a NUL character"},
    };
    // Only the start of each error is compared, so a message may carry more text after it.
    for (const Case& c : cases) {
        std::string error;
        const auto d = parseTerminalDescription(c.text, kState, error);
        EXPECT_FALSE(d) << c.text;
        EXPECT_EQ(error.substr(0, c.expected.size()), c.expected) << c.text;
    }
}

// Devices on a card's SIO link, by port and address, of every model, with their scripts.
TEST(TerminalDescription, SioCardWithItsLinkDevices) {
    // The devices are listed out of port and address order, and one script has a double blank.
    // resendMs is given in hex (0x10).
    const std::string text =
        "card1.kind: optionSelect\ncard1.slot: 1\ncard1.adapterId: 0xFFE2\n"
        "card1.firmware: sio\n"
        "card1.sioSelfTestMs: 20\n"
        "card1.port11.addr20: recording\n"
        "card1.port22.addr7f: echo\n"
        "card1.port22.addr7f.script: dmAtStart  loseAnswers=2 resendMs=0x10\n"
        "card1.port11.addr35: recording\n"
        "card1.port11.addr35.script: silent ackDelayMs=7 loseHostFrames=1 duplicateAnswers=3 "
        "corruptHostFrames=4\n"
        "card1.port11.addr10: keyboard\n"
        "card1.port11.addr21: display\n"
        "card1.port11.addr36: printer\n"
        "card1.port11.addr54: drawer\n"
        "card1.port11.addr54.script: dmAtStart\n"
        "card2.kind: isa\ncard2.ioBase: 0x260\ncard2.firmware: sio\n";
    std::string error;
    const auto d = parseTerminalDescription(text, kState, error);
    ASSERT_TRUE(d) << error;
    // There is one firmware entry per card. card2 is an ISA card, and sio firmware works on it
    // too.
    ASSERT_EQ(d->firmware, (std::vector<CardFirmwareModel>{CardFirmwareModel::Sio, CardFirmwareModel::Sio}));
    ASSERT_EQ(d->sio.size(), 2u);
    EXPECT_EQ(d->sio[0].settings.selfTestMs, 20u);
    // card2 gives no sioSelfTestMs, so it keeps the firmware's default settings.
    EXPECT_EQ(d->sio[1].settings.selfTestMs, sim::sio::SioFirmware::Settings{}.selfTestMs);
    EXPECT_TRUE(d->sio[1].devices.empty());

    const auto& devices = d->sio[0].devices;
    ASSERT_EQ(devices.size(), 7u);
    struct Expected {
        uint8_t port, address;
        kivsim::LinkDeviceModel model;
        bool silent, dmAtStart;
        uint32_t ackDelayMs, loseHostFrames, loseAnswers, duplicateAnswers, corruptHostFrames, resendMs;
    };
    using M = kivsim::LinkDeviceModel;
    // Listed by port and then address, which is the order the parse returns. resendMs is 1000
    // wherever no script sets it, and 0x10 arrives as 16.
    const Expected expected[] = {
        {0x11, 0x10, M::Keyboard, false, false, 0, 0, 0, 0, 0, 1000},
        {0x11, 0x20, M::Recording, false, false, 0, 0, 0, 0, 0, 1000},
        {0x11, 0x21, M::Display, false, false, 0, 0, 0, 0, 0, 1000},
        {0x11, 0x35, M::Recording, true, false, 7, 1, 0, 3, 4, 1000},
        {0x11, 0x36, M::Printer, false, false, 0, 0, 0, 0, 0, 1000},
        {0x11, 0x54, M::Drawer, false, true, 0, 0, 0, 0, 0, 1000},
        {0x22, 0x7F, M::Echo, false, true, 0, 0, 2, 0, 0, 16},
    };
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& got = devices[i];
        const Expected& e = expected[i];
        EXPECT_EQ(got.port, e.port);
        EXPECT_EQ(got.address, e.address);
        EXPECT_EQ(got.model, e.model);
        EXPECT_EQ(got.script.silent, e.silent);
        EXPECT_EQ(got.script.dmAtStart, e.dmAtStart);
        EXPECT_EQ(got.script.ackDelayMs, e.ackDelayMs);
        EXPECT_EQ(got.script.loseHostFrames, e.loseHostFrames);
        EXPECT_EQ(got.script.loseAnswers, e.loseAnswers);
        EXPECT_EQ(got.script.duplicateAnswers, e.duplicateAnswers);
        EXPECT_EQ(got.script.corruptHostFrames, e.corruptHostFrames);
        EXPECT_EQ(got.script.resendMs, e.resendMs);
    }
}

TEST(TerminalDescription, RefusedLinkEntriesAreNamed) {
    // The same valid card as in RefusedEntriesAreNamed. sio adds the firmware line that link
    // entries need.
    const std::string card = "card1.kind: optionSelect\ncard1.slot: 1\ncard1.adapterId: 0xFFE2\n";
    const std::string sio = card + "card1.firmware: sio\n";
    struct Case {
        std::string text;
        std::string expected;  // the error starts with this
    };
    // The cases show these rules. Link entries and sioSelfTestMs need sio firmware. Only port11
    // and port22 exist. Addresses 00, 80 and 7A are refused, and so is a single digit. addr2a and
    // addr2A name the same device. A script needs a device at its address and at least one known
    // word, each word given once, with flags taking no value and counts taking =N within their
    // ranges.
    const Case cases[] = {
        {card + "card1.port11.addr20: recording\n",
         "card1.port11.addr20: only for a card whose firmware is sio"},
        {card + "card1.firmware: loopback\ncard1.sioSelfTestMs: 5\n",
         "card1.sioSelfTestMs: only for a card whose firmware is sio"},
        {sio + "card1.port33.addr20: recording\n",
         "card1.port33.addr20: the card's ports are port11 and port22"},
        {sio + "card1.port1.addr20: recording\n", "card1.port1.addr20: the card's ports"},
        {sio + "card1.port11: recording\n", "card1.port11: a device's address is addr and two hex digits"},
        {sio + "card1.port11.addr00: recording\n", "card1.port11.addr00: a device's address"},
        {sio + "card1.port11.addr80: recording\n", "card1.port11.addr80: a device's address"},
        {sio + "card1.port11.addr7A: recording\n", "card1.port11.addr7A: a device's address"},
        {sio + "card1.port11.addr2: recording\n", "card1.port11.addr2: a device's address"},
        {card + "card1.port11.addr10: keyboard\n",
         "card1.port11.addr10: only for a card whose firmware is sio"},
        {sio + "card1.port11.addr20: scanner\n",
         "card1.port11.addr20: \"scanner\" is none of recording echo keyboard display printer drawer"},
        {sio + "card1.port11.addr10: Keyboard\n", "card1.port11.addr10: \"Keyboard\" is none of"},
        {sio + "card1.port11.addr54: drawer\ncard1.port11.addr54: printer\n",
         "card1.port11.addr54: given twice"},
        {sio + "card1.port11.addr2a: recording\ncard1.port11.addr2A: echo\n",
         "card1.port11.addr2a: the same device as card1.port11.addr2A"},
        {sio + "card1.port11.addr20.colour: red\n", "card1.port11.addr20.colour: not an entry"},
        {sio + "card1.port11.addr20.script.x: silent\n", "card1.port11.addr20.script.x: not an entry"},
        {sio + "card1.port11.addr20.script: silent\n",
         "card1.port11.addr20.script: no device is described at this address"},
        {sio + "card1.port11.addr20: echo\ncard1.port11.addr20.script: fast\n",
         "card1.port11.addr20.script: \"fast\" is not a script word; they are silent dmAtStart ackDelayMs=N"},
        {sio + "card1.port11.addr20: echo\ncard1.port11.addr20.script:  \n",
         "card1.port11.addr20.script: names no script word"},
        {sio + "card1.port11.addr20: echo\ncard1.port11.addr20.script: silent silent\n",
         "card1.port11.addr20.script: \"silent\" given twice"},
        {sio + "card1.port11.addr20: echo\ncard1.port11.addr20.script: silent=1\n",
         "card1.port11.addr20.script: \"silent=1\": silent takes no value"},
        {sio + "card1.port11.addr20: echo\ncard1.port11.addr20.script: loseAnswers\n",
         "card1.port11.addr20.script: \"loseAnswers\" needs a value: loseAnswers=N"},
        {sio + "card1.port11.addr20: echo\ncard1.port11.addr20.script: loseAnswers=1001\n",
         "card1.port11.addr20.script: loseAnswers: \"1001\" is not within 0-1000"},
        {sio + "card1.port11.addr20: echo\ncard1.port11.addr20.script: resendMs=0\n",
         "card1.port11.addr20.script: resendMs: \"0\" is not within 1-600000"},
        {sio + "card1.sioSelfTestMs: 600001\n", "card1.sioSelfTestMs: \"600001\" is not within 0-600000"},
    };
    // As above, only the start of each error is compared.
    for (const Case& c : cases) {
        std::string error;
        const auto d = parseTerminalDescription(c.text, kState, error);
        EXPECT_FALSE(d) << c.text;
        EXPECT_EQ(error.substr(0, c.expected.size()), c.expected) << c.text;
    }
}

TEST(TerminalDescription, FilesAreBoundedAndPlain) {
    simtest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string error;
    // dir.file("") names the temporary directory itself, which is not a plain file.
    EXPECT_FALSE(kivsim::readTerminalDescription(dir.file(""), kState, error));
    EXPECT_EQ(error, "not a plain file");
    EXPECT_FALSE(kivsim::readTerminalDescription(dir.file("missing.kiv"), kState, error));
    // rfind with position 0 checks only whether the error starts with "cannot be opened".
    EXPECT_EQ(error.rfind("cannot be opened", 0), 0u) << error;

    const std::string big = dir.file("big.kiv");
    // 64 * 1024 + 1 is 65537 bytes, one over the 65536-byte limit.
    std::ofstream(big) << std::string(64 * 1024 + 1, '!');
    EXPECT_FALSE(kivsim::readTerminalDescription(big, kState, error));
    EXPECT_EQ(error, "longer than 65536 bytes");

    const std::string good = dir.file("good.kiv");
    // A copy of the shipped terminal file must pass both the size limit and the plain-file check.
    std::ofstream(good) << fileText(VESK_DEFAULT_TERMINAL);
    EXPECT_TRUE(kivsim::readTerminalDescription(good, kState, error)) << error;
}

// The serial cash drawer behind a pseudo-terminal: the default terminal has one; its entries as a table,
// accepted ones with the description they give and refused ones with the error they start with.
TEST(TerminalDescription, SerialDrawerEntries) {
    std::string error;
    const auto byDefault = parseTerminalDescription(fileText(VESK_DEFAULT_TERMINAL), kState, error);
    ASSERT_TRUE(byDefault) << error;
    EXPECT_TRUE(byDefault->serialDrawer.present);
    EXPECT_EQ(byDefault->serialDrawer.port, 1u);
    EXPECT_EQ(byDefault->serialDrawer.drawers, 1u);
    EXPECT_EQ(byDefault->serialDrawer.delayMs, 0u);

    struct Case {
        std::string text;
        std::optional<kivsim::SerialDrawerDescription> expected;  // nothing: refused
        std::string error;                                        // the error starts with this
    };
    using D = kivsim::SerialDrawerDescription;
    // Fields a case leaves out keep SerialDrawerDescription's own defaults, so the parse must give
    // those same values for entries it was not given. Empty text means no drawer. A port entry
    // alone implies a drawer is present. 0x3E8 is 1000. "none" together with another drawer entry
    // is refused.
    const Case cases[] = {
        {"", D{.present = false}, ""},
        {"serialDrawer: present\n", D{.present = true}, ""},
        {"serialDrawer: none\n", D{.present = false}, ""},
        {"serialDrawer.port: 5\n", D{.present = true, .port = 5}, ""},
        {"serialDrawer: present\nserialDrawer.port: 256\nserialDrawer.drawers: 2\nserialDrawer.delayMs: "
         "0x3E8\n",
         D{.present = true, .port = 256, .drawers = 2, .delayMs = 1000}, ""},
        {"serialDrawer: maybe\n", std::nullopt, "serialDrawer: \"maybe\" is none of present none"},
        {"serialDrawer.port: 0\n", std::nullopt, "serialDrawer.port: \"0\" is not within 1-256"},
        {"serialDrawer.port: 257\n", std::nullopt, "serialDrawer.port: \"257\" is not within 1-256"},
        {"serialDrawer.drawers: 3\n", std::nullopt, "serialDrawer.drawers: \"3\" is not within 1-2"},
        {"serialDrawer.delayMs: 600001\n", std::nullopt, "serialDrawer.delayMs: \"600001\" is not within"},
        {"serialDrawer.baud: 9600\n", std::nullopt, "serialDrawer.baud: not an entry"},
        {"serialDrawer.port.x: 1\n", std::nullopt, "serialDrawer.port.x: not an entry"},
        {"serialDrawer: none\nserialDrawer.drawers: 2\n", std::nullopt,
         "serialDrawer: \"none\", yet serialDrawer.drawers describes it"},
        {"serialDrawer.port: 1\nserialDrawer.port: 2\n", std::nullopt, "serialDrawer.port: given twice"},
    };
    for (const Case& c : cases) {
        // error is shared across cases and never cleared. An accepted case does not look at it.
        const auto d = parseTerminalDescription(c.text, kState, error);
        // This stops at the first case accepted or refused wrongly, and shows its text and the
        // error.
        ASSERT_EQ(d.has_value(), c.expected.has_value()) << c.text << error;
        if (!d) {
            EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text;
            continue;
        }
        const D& got = d->serialDrawer;
        // std::tie compares all four fields in one check, so a failure shows them all side by
        // side.
        EXPECT_EQ(std::tie(got.present, got.port, got.drawers, got.delayMs),
                  std::tie(c.expected->present, c.expected->port, c.expected->drawers, c.expected->delayMs))
            << c.text;
    }
}

}  // namespace
