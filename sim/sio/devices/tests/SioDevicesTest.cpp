// The four devices our SIO plug-ins drive, as the host's messages reach them: their answers, what they
// keep, what they say of their own after a hand from outside, and what they refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contracts/SioDeviceProtocol.h"
#include "sim/sio/devices/SioCashDrawer.h"
#include "sim/sio/devices/SioDisplay.h"
#include "sim/sio/devices/SioKeyboard.h"
#include "sim/sio/devices/SioPrinter.h"

namespace {

using namespace sim::sio;
using Messages = std::vector<std::vector<uint8_t>>;
using Outcome = SioChange::Outcome;

// Selects the device a table case builds; each enumerator maps to one concrete class in make.
enum class Kind { Keyboard, Display, Printer, Drawer };

// Returns a new device behind the base type, so every case starts from a freshly built device with
// no counters or identification carried over.
std::shared_ptr<SioDeviceBehaviour> make(Kind kind) {
    switch (kind) {
        case Kind::Keyboard:
            return std::make_shared<SioKeyboard>();
        case Kind::Display:
            return std::make_shared<SioDisplay>();
        case Kind::Printer:
            return std::make_shared<SioPrinter>();
        case Kind::Drawer:
            return std::make_shared<SioCashDrawer>();
    }
    // Reached only with a value outside the four enumerators, since each case of the switch
    // returns.
    return nullptr;
}

// Hands each message to received in order and concatenates every reply, so a case's expected
// answers are one flat list over all its messages. A message that gets no reply adds nothing; e.g.
// {{kDrawerQuery}, {kOpenDrawer}} on a new drawer yields {{kDrawerStatus, 0}, {kDrawerStatus, 1}}.
Messages feed(SioDeviceBehaviour& device, const Messages& messages) {
    Messages answers;
    for (const auto& m : messages) {
        // Each reply is moved out of the vector received returned by value.
        for (auto& a : device.received(m)) answers.push_back(std::move(a));
    }
    return answers;
}

// Builds a message of size count + 1: the kind byte, then count copies of fill. E.g.
// withBytes(kShowText, 3) gives {kShowText, 'x', 'x', 'x'}. The tables use a count equal to a
// limit to show it is taken, and limit + 1 to show it is malformed.
std::vector<uint8_t> withBytes(uint8_t kind, size_t count, uint8_t fill = 'x') {
    std::vector<uint8_t> m(count + 1, fill);
    m[0] = kind;
    return m;
}

TEST(SioDevices, EachAnswersTheHostOverTheProtocol) {
    using namespace siodev;
    // answers is the expected flattened list of replies to all of host; malformed is the counter's
    // expected value after all of them.
    struct Case {
        const char* what;
        Kind kind;
        Messages host;
        Messages answers;
        uint64_t malformed;
    };
    // Silent commands contribute no entry to answers. The drawer case shows that each open is
    // answered with status 1, even the second open of an already open drawer.
    const Case cases[] = {
        {"keyboard identity", Kind::Keyboard, {{kIdentify}}, {{kIdentity, 9, 0x41, 0x10}}, 0},
        {"display identity", Kind::Display, {{kIdentify}}, {{kIdentity, 2, 0x22, 0x10}}, 0},
        {"printer identity", Kind::Printer, {{kIdentify}}, {{kIdentity, 3, 0x02, 0x20}}, 0},
        {"drawer identity", Kind::Drawer, {{kIdentify}}, {{kIdentity, 6, 0x06, 0x10}}, 0},
        {"display takes text and clears silently",
         Kind::Display,
         {{kShowText, 'A'}, withBytes(kShowText, kMaxDisplayText), {kShowText}, {kClearDisplay}},
         {},
         0},
        {"printer prints silently, answers its status",
         Kind::Printer,
         {{kPrintData, 'a'}, withBytes(kPrintData, kMaxPrintChunk), {kPrinterQuery}},
         {{kPrinterStatus, 0}},
         0},
        {"drawer opens, stays open, answers",
         Kind::Drawer,
         {{kDrawerQuery}, {kOpenDrawer}, {kOpenDrawer}, {kDrawerQuery}},
         {{kDrawerStatus, 0}, {kDrawerStatus, 1}, {kDrawerStatus, 1}, {kDrawerStatus, 1}},
         0},
        // Malformed: counted, unanswered, and nothing else happens.
        {"empty message", Kind::Keyboard, {{}}, {}, 1},
        {"identify with a byte more", Kind::Printer, {{kIdentify, 0}}, {}, 1},
        {"a device's kind from the host", Kind::Drawer, {{kDrawerStatus, 1}}, {}, 1},
        {"the keyboard is asked nothing else", Kind::Keyboard, {{kShowText, 'a'}, {kKey, 1, 0}}, {}, 2},
        {"text longer than the display", Kind::Display, {withBytes(kShowText, kMaxDisplayText + 1)}, {}, 1},
        {"clear with data", Kind::Display, {{kClearDisplay, ' '}}, {}, 1},
        {"printer kinds to the display", Kind::Display, {{kPrintData, 'a'}, {kPrinterQuery}}, {}, 2},
        {"nothing to print", Kind::Printer, {{kPrintData}}, {}, 1},
        {"chunk longer than the printer takes",
         Kind::Printer,
         {withBytes(kPrintData, kMaxPrintChunk + 1)},
         {},
         1},
        {"printer query with data", Kind::Printer, {{kPrinterQuery, 0}}, {}, 1},
        {"drawer commands with data", Kind::Drawer, {{kOpenDrawer, 1}, {kDrawerQuery, 0}}, {}, 2},
        {"display kinds to the drawer", Kind::Drawer, {{kClearDisplay}}, {}, 1},
    };
    // A new device per case keeps one case's malformed count and identification from leaking into
    // the next.
    for (const Case& c : cases) {
        auto device = make(c.kind);
        EXPECT_EQ(feed(*device, c.host), c.answers) << c.what;
        EXPECT_EQ(device->counters().malformed, c.malformed) << c.what;
        // No malformed case sends a well-formed kIdentify, so this checks that a rejected message,
        // such as an identify with an extra byte, never counts as the host having identified the
        // device.
        if (c.malformed != 0) {
            EXPECT_FALSE(device->identified()) << c.what;
        }
    }
    // The second open still gets a status answer (as the table shows) but does not raise the opens
    // count.
    SioCashDrawer drawer;
    feed(drawer, {{kOpenDrawer}, {kOpenDrawer}});
    EXPECT_EQ(drawer.state().opens, 1u) << "an open drawer does not open again";
}

// A hand from outside: reported only once the host asked who the device is, and only when it changed
// something; values the device lacks are refused.
TEST(SioDevices, HandsAreReportedOnlyOnceIdentified) {
    using namespace siodev;
    // before is fed to the new device first; hand then acts on it from outside and returns the
    // SioChange whose outcome and messages the case expects.
    struct Case {
        const char* what;
        Kind kind;
        Messages before;  // from the host
        std::function<SioChange(SioDeviceBehaviour&)> hand;
        Outcome outcome;
        Messages said;
    };
    // Each hand downcasts with static_cast. That is valid only because every case pairs a hand
    // with the Kind of the matching class; a mismatched pair would be undefined behaviour.
    const auto flags = [](uint8_t f) {
        return [f](SioDeviceBehaviour& d) { return static_cast<SioPrinter&>(d).setFlags(f); };
    };
    const auto close = [](SioDeviceBehaviour& d) { return static_cast<SioCashDrawer&>(d).closeByHand(); };
    const auto press = [](uint8_t key, uint8_t shift) {
        return [=](SioDeviceBehaviour& d) { return static_cast<SioKeyboard&>(d).press(key, shift); };
    };
    // Kept: the state changed but nothing is sent, since the host has not identified the device.
    // Sent: the change is reported at once. Unchanged: the value was already so. Refused: a value
    // the device lacks, such as flag 4, key 0 or shift 4. The printer's status byte follows the
    // flags set: paper out alone gives 1, paper out with cover open gives 3.
    const Case cases[] = {
        {"paper out, not identified", Kind::Printer, {}, flags(kPaperOut), Outcome::Kept, {}},
        {"paper out", Kind::Printer, {{kIdentify}}, flags(kPaperOut), Outcome::Sent, {{kPrinterStatus, 1}}},
        {"cover open and paper out",
         Kind::Printer,
         {{kIdentify}},
         flags(kPaperOut | kCoverOpen),
         Outcome::Sent,
         {{kPrinterStatus, 3}}},
        {"flags as they were", Kind::Printer, {{kIdentify}}, flags(0), Outcome::Unchanged, {}},
        {"a flag the printer lacks", Kind::Printer, {{kIdentify}}, flags(4), Outcome::Refused, {}},
        {"closing a closed drawer", Kind::Drawer, {{kIdentify}}, close, Outcome::Unchanged, {}},
        {"closing, not identified", Kind::Drawer, {{kOpenDrawer}}, close, Outcome::Kept, {}},
        {"closing", Kind::Drawer, {{kIdentify}, {kOpenDrawer}}, close, Outcome::Sent, {{kDrawerStatus, 0}}},
        {"a key", Kind::Keyboard, {{kIdentify}}, press(5, 3), Outcome::Sent, {{kKey, 5, 3}}},
        {"key 0", Kind::Keyboard, {{kIdentify}}, press(0, 0), Outcome::Refused, {}},
        {"shift 4", Kind::Keyboard, {{kIdentify}}, press(1, 4), Outcome::Refused, {}},
    };
    for (const Case& c : cases) {
        auto device = make(c.kind);
        feed(*device, c.before);
        // The hand runs only after the host's messages, so identification (or the open drawer) is
        // already in place.
        const SioChange change = c.hand(*device);
        EXPECT_EQ(change.outcome, c.outcome) << c.what;
        EXPECT_EQ(change.messages, c.said) << c.what;
    }

    // A change the printer kept is seen by asking, not told with the identity.
    SioPrinter printer;
    // Set before any identify, so this change is one the device keeps rather than sends.
    printer.setFlags(kCoverOpen);
    EXPECT_EQ(feed(printer, {{kIdentify}, {kPrinterQuery}}),
              (Messages{{kIdentity, 3, 0x02, 0x20}, {kPrinterStatus, kCoverOpen}}));
    // The drawer is opened by the host and closed by hand without an identify; the closed state
    // still shows in the state and in the next query's status 0.
    SioCashDrawer drawer;
    feed(drawer, {{kOpenDrawer}});
    drawer.closeByHand();
    EXPECT_EQ(drawer.state().open, false);
    EXPECT_EQ(feed(drawer, {{kDrawerQuery}}), (Messages{{kDrawerStatus, 0}}));
}

TEST(SioDevices, DisplayKeepsItsTextAndABoundedHistory) {
    SioDisplay display;
    feed(display, {{siodev::kShowText, 'h', 'i'}});
    EXPECT_EQ(display.state().text, "hi");
    feed(display, {{siodev::kClearDisplay}});
    EXPECT_EQ(display.state().text, "");
    // Fills the history with exactly kHistory texts "t0", "t1", …; the expected last entry "t63"
    // holds only when kHistory is 64.
    for (size_t i = 0; i < SioDisplay::kHistory; ++i) {
        const std::string text = "t" + std::to_string(i);
        std::vector<uint8_t> m{siodev::kShowText};
        m.insert(m.end(), text.begin(), text.end());
        feed(display, {m});
    }
    // Only the last kHistory shows are kept, oldest first, so "hi" and the empty text of the clear
    // are pushed out.
    const auto history = display.history();
    ASSERT_EQ(history.size(), SioDisplay::kHistory);
    EXPECT_EQ(history.front(), "t0") << "\"hi\" and the clear went first";
    EXPECT_EQ(history.back(), "t63");
    // shown counts every show, dropped ones included: kHistory texts, plus "hi", plus the clear,
    // which counts as a show.
    EXPECT_EQ(display.state().shown, SioDisplay::kHistory + 2);

    // A link reset leaves the displayed text; a power loss blanks it.
    display.reset();
    EXPECT_EQ(display.state().text, "t63") << "a link reset leaves the text";
    display.powerLost();
    EXPECT_EQ(display.state().text, "") << "the power blanks it";
}

TEST(SioDevices, PrinterKeepsTheLastBytesInOrderAndCountsAll) {
    SioPrinter printer;
    // 1,100 full chunks of a running byte count: more than the printer keeps.
    const size_t chunks = SioPrinter::kKeptBytes / siodev::kMaxPrintChunk + 76;
    // next is a uint8_t, so it wraps at 256 and the byte at overall position n is n mod 256. That
    // is why each kept byte is compared with the truncated value of its position.
    uint8_t next = 0;
    for (size_t c = 0; c < chunks; ++c) {
        std::vector<uint8_t> m{siodev::kPrintData};
        for (size_t i = 0; i < siodev::kMaxPrintChunk; ++i) m.push_back(next++);
        // Print data is never answered, so every chunk must return an empty list.
        ASSERT_TRUE(printer.received(m).empty());
    }
    // printed counts every byte sent, including those that fell out of the kept buffer.
    const uint64_t total = chunks * siodev::kMaxPrintChunk;
    EXPECT_EQ(printer.state().printed, total);
    const auto kept = printer.lastPrinted();
    ASSERT_EQ(kept.size(), SioPrinter::kKeptBytes);
    for (size_t i = 0; i < kept.size(); ++i) {
        // The kept bytes are the last kKeptBytes of the stream, oldest first; e.g. kept[0] is the
        // byte at position total - kKeptBytes.
        ASSERT_EQ(kept[i], static_cast<uint8_t>(total - SioPrinter::kKeptBytes + i)) << "byte " << i;
    }
    // A count argument returns just that many of the newest bytes, still oldest first.
    EXPECT_EQ(printer.lastPrinted(3),
              (std::vector<uint8_t>{static_cast<uint8_t>(total - 3), static_cast<uint8_t>(total - 2),
                                    static_cast<uint8_t>(total - 1)}));
    EXPECT_EQ(printer.counters().malformed, 0u);
}

}  // namespace

namespace {

// The pieces the host sends for one download unit.
Messages pieces(const std::vector<uint8_t>& unit, size_t size = siodev::kMaxPrintChunk) {
    // Splits the unit into pieces of at most size data bytes, each as {kDownloadData, last flag,
    // data…}. E.g. a 5-byte unit with size 2 gives pieces of 2, 2 and 1 bytes with flags 0, 0, 1.
    // An empty unit yields no message at all.
    Messages out;
    for (size_t at = 0; at < unit.size(); at += size) {
        // The final piece carries whatever remains, which may be fewer than size bytes.
        const size_t n = std::min(size, unit.size() - at);
        // The flag is 1 only on the piece whose end reaches the unit's end.
        std::vector<uint8_t> m{siodev::kDownloadData, static_cast<uint8_t>(at + n == unit.size() ? 1 : 0)};
        m.insert(m.end(), unit.begin() + static_cast<std::ptrdiff_t>(at),
                 unit.begin() + static_cast<std::ptrdiff_t>(at + n));
        out.push_back(std::move(m));
    }
    return out;
}

TEST(SioDevices, PrinterCarriesOutWholeDownloadUnitsAndAnswersStatusRequests) {
    using namespace siodev;
    SioPrinter printer;
    feed(printer, {{kIdentify}});
    // A unit in three pieces is one unit; nothing is answered before its last piece.
    std::vector<uint8_t> block{0xFE, 0x1B, 0x26, 0x01, 0x20, 0x7F};
    // The six given bytes are padded with 0x55 to 150 bytes; the assertion of three pieces depends
    // on that length against kMaxPrintChunk.
    block.resize(150, 0x55);
    const Messages sent = pieces(block);
    ASSERT_EQ(sent.size(), 3u);
    // The first two pieces get no answer and count no unit; the unit exists only once its last
    // piece arrives.
    EXPECT_TRUE(feed(printer, {sent[0], sent[1]}).empty());
    EXPECT_EQ(printer.state().units, 0u);
    EXPECT_TRUE(feed(printer, {sent[2]}).empty());
    // units() returns each whole unit with its pieces joined in order.
    EXPECT_EQ(printer.units(), (std::vector<std::vector<uint8_t>>{block}));
    // Of these two units, only the second is answered. Each is counted once, as an erase and as a
    // status request.
    EXPECT_EQ(feed(printer, pieces({0xFF, 0x1B, 0x23, 0x03})), Messages{});
    EXPECT_EQ(feed(printer, pieces({0xFE, 0x1B, 0x53, 0x7B})), (Messages{{kRasStatus, 1, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(printer.state().erases, 1u);
    EXPECT_EQ(printer.state().statusRequests, 1u);
    // None of the units so far asked for a restart.
    EXPECT_FALSE(printer.takeRestart());

    // A unit the printer is told to refuse is answered with a fault and not kept.
    printer.failUnits(1);
    // failUnits(1) makes the next unit be answered with a fault. units stays at 3, the three taken
    // before it, so a refused unit is not counted.
    EXPECT_EQ(feed(printer, pieces({0x1B, 0x4D, 0x50, 0x03, 0x52})), (Messages{{kPrinterFault, 0x00, 0x01}}));
    EXPECT_EQ(printer.state().units, 3u);
    EXPECT_EQ(printer.state().faults, 1u);
    // As is one that grows past the printer's buffer.
    EXPECT_EQ(feed(printer, pieces(std::vector<uint8_t>(SioPrinter::kMaxUnit + 1, 1))),
              (Messages{{kPrinterFault, 0x00, 0x01}}));

    // The reset command and the restart request each make it restart once.
    feed(printer, pieces({0x00, 0x40, 0x00}));
    // takeRestart reports a pending restart once and clears it, so the second call is false.
    EXPECT_TRUE(printer.takeRestart());
    EXPECT_FALSE(printer.takeRestart());
    // The restart message is a second way in, and restarts counts both.
    feed(printer, {{kPrinterRestart}});
    EXPECT_TRUE(printer.takeRestart());
    EXPECT_EQ(printer.state().restarts, 2u);
    // A piece with a bad last flag, and an empty restart with data, are malformed.
    feed(printer, {{kDownloadData, 2, 0}, {kPrinterRestart, 0}});
    // The last flag 2 is neither 0 nor 1, and a restart carrying a byte is malformed; both count.
    EXPECT_EQ(printer.counters().malformed, 2u);
}

}  // namespace

namespace {

// The 7352's loader takes the records of S2 lines as they are and those of S1 lines as the firmware
// loader converts them (count one more, 00 before the address, the line's checksum unchanged).
TEST(SioDevices, PrinterLoaderTakesRecordsOfS1AndS2Lines) {
    using namespace siodev;
    SioPrinter printer;
    feed(printer, {{kIdentify}});
    // This unit, then the same reset unit as in the previous test, leave the printer restarted in
    // its loader; both asserts must hold before records are sent.
    feed(printer, pieces({0xE0, 0x1B, 0x29, 0x00}));
    feed(printer, pieces({0x00, 0x40, 0x00}));
    ASSERT_TRUE(printer.takeRestart());
    ASSERT_TRUE(printer.state().inLoader);
    // record holds the bytes that follow the three-byte prefix; taken means the printer gives no
    // answer.
    struct Case {
        std::vector<uint8_t> record;  // after 01 44 4C
        bool taken;
    };
    // Checksums are the ones' complement of the low byte of the sum. For the S2 line:
    // 05+01+00+FF+00 = 0x105, low byte 05, complement FA. For the S1 line: 04+12+34+AB = 0xF5,
    // complement 0A. The converted form keeps 0A even though its count is 05 and a 00 was added. A
    // count of 06 claims more bytes than the five that follow.
    const std::vector<Case> cases = {
        {{0x05, 0x01, 0x00, 0xFF, 0x00, 0xFA}, true},   // S2050100FF00FA
        {{0x05, 0x00, 0x12, 0x34, 0xAB, 0x0A}, true},   // S1041234AB0A
        {{0x05, 0x00, 0x12, 0x34, 0xAB, 0x0B}, false},  // its checksum wrong
        {{0x05, 0x01, 0x12, 0x34, 0xAB, 0x0A}, false},  // an S1 sum without the 00
        {{0x06, 0x00, 0x12, 0x34, 0xAB, 0x0A}, false},  // a count that does not fit
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> unit{0x01, 0x44, 0x4C};
        unit.insert(unit.end(), c.record.begin(), c.record.end());
        const Messages answers = feed(printer, pieces(unit));
        // A refused record is answered and a taken one is not; the streamed last byte names the
        // failing case.
        EXPECT_EQ(answers.empty(), c.taken) << int(c.record.back());
    }
    // Only the two taken records count. Each data byte is stored under its full address: the S2
    // line's three-byte 0x0100FF, and the S1 line's 0x1234 with the added 00 as its high byte.
    EXPECT_EQ(printer.state().records, 2u);
    EXPECT_EQ(printer.firmware(), (std::map<uint32_t, uint8_t>{{0x0100FF, 0x00}, {0x1234, 0xAB}}));
}

}  // namespace
