// The card's side of the image exchange, driven the way the adapter manager drives it: write an image,
// ask for the window, read what the card put there. Time moves only on the manual clock.
#include <gtest/gtest.h>

#include <functional>

#include "platform/testsupport/ManualClock.h"
#include "sim/sio/LinkControlBytes.h"
#include "sim/sio/LinkDevice.h"
#include "sim/sio/RecordingBehaviour.h"
#include "sim/sio/SioFirmware.h"
#include "sim/sio/SioImageLayout.h"

namespace {

using namespace sim::sio;
using Bytes = std::vector<uint8_t>;

const Bytes kConfigA = {0x04, 0x00, 0x11, 0x60, 0x00, 0x7A, 0x03, 0x00, 0x40};
const Bytes kConfigB = {0x04, 0x00, 0x22, 0x60, 0x00, 0x7A, 0x03, 0x00, 0x40};

// A host frame entry as the link layer builds it.
Bytes entry(const LinkFrame& f) {
    const size_t length = f.data.size() + 4;
    Bytes e = {
        static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), f.port, 30, 0, f.address, f.control};
    e.insert(e.end(), f.data.begin(), f.data.end());
    e.push_back(static_cast<uint8_t>(f.check));
    e.push_back(static_cast<uint8_t>(f.check >> 8));
    return e;
}

class Card {
  public:
    explicit Card(SioFirmware::Settings settings = {}) : fw(settings) {}

    // The host's write: the command byte and whatever `fill` puts in, then the hand-over.
    void write(uint8_t commands, const std::function<void(Bytes&)>& fill = nullptr) {
        window[kCommandOffset] = commands;
        window[kFrameCountOffset] = 0;
        window[kStatusOffset] = 0;
        if (fill) fill(window);
        fw.takeImage(window);
    }
    void writeFrames(const std::vector<Bytes>& entries, uint8_t more = 0) {
        write(static_cast<uint8_t>(kCmdFrames | more), [&](Bytes& w) {
            w[kFrameCountOffset] = static_cast<uint8_t>(entries.size());
            w[kFrameAreaOffsetOffset] = 0x2F;
            w[kFrameAreaOffsetOffset + 1] = 0x01;
            size_t at = kFrameOffset;
            for (const Bytes& e : entries) {
                std::copy(e.begin(), e.end(), w.begin() + static_cast<ptrdiff_t>(at));
                at += e.size();
            }
        });
    }
    // The host asks for the window; true when the card handed it back.
    bool read() {
        if (!fw.replyReady()) return false;
        fw.fillReply(window);
        return true;
    }
    Bytes bytes(size_t at, size_t n) const {
        return {window.begin() + static_cast<ptrdiff_t>(at), window.begin() + static_cast<ptrdiff_t>(at + n)};
    }
    size_t messageLength() const {
        return window[kMessageLengthOffset] | window[kMessageLengthOffset + 1] << 8;
    }

    // Configured ports, polling mode, the rate and the list, as the manager leaves a running card.
    void run(const std::vector<std::pair<uint8_t, uint8_t>>& pairs, uint8_t rate = 32) {
        writeFrames({kConfigA, kConfigB});
        write(kCmdMode | kCmdPollList | kCmdParameters, [&](Bytes& w) {
            w[kModeOffset] = 0xA4;
            w[kParameterOffset] = 235;
            w[kParameterOffset + 1] = 250;
            w[kParameterOffset + 2] = rate;
            std::fill_n(w.begin() + kPollListOffset, 96, 0);
            for (size_t i = 0; i < pairs.size(); ++i) {
                w[kPollListOffset + 2 * i] = pairs[i].first;
                w[kPollListOffset + 2 * i + 1] = pairs[i].second;
            }
        });
    }

    plat::ScopedManualClock clock;
    SioFirmware fw;
    Bytes window = Bytes(kImageSize);
};

struct GroupCase {
    const char* name;
    uint8_t commands;
    std::function<void(Card&)> send;
    uint8_t status;
    std::vector<std::pair<size_t, uint8_t>> bytes;  // expected window bytes after the hand-over
    std::function<void(const Card&)> check = nullptr;
};

// Each command group in one image and the card's answer to it, byte for byte.
TEST(SioFirmware, CommandGroupRoundTrips) {
    const std::vector<GroupCase> cases = {
        {"wrap test", kCmdWrapTest, nullptr, kStWrapTest, {{0, 0x01}}},
        {"memory dump", kCmdMemoryDump, nullptr, kStMemoryDump, {{0, 0x04}}},
        {"EC level", kCmdEcLevel, nullptr, kStEcLevel, {{0, 0x02}, {305, 0x31}}},
        {"mode",
         kCmdMode,
         [](Card& c) { c.write(kCmdMode, [](Bytes& w) { w[1] = 0xA4; }); },
         0,
         {{1, 0xA4}},
         [](const Card& c) { EXPECT_EQ(c.fw.mode(), 0xA4); }},
        {"parameters",
         kCmdParameters,
         [](Card& c) {
             c.write(kCmdParameters, [](Bytes& w) {
                 w[2] = 235;
                 w[3] = 250;
                 w[4] = 96;
             });
         },
         0,
         {},
         [](const Card& c) {
             EXPECT_EQ(c.fw.parameters(), (std::array<uint8_t, 3>{235, 250, 96}));
         }},
        {"poll list",
         kCmdPollList,
         [](Card& c) {
             c.write(kCmdPollList, [](Bytes& w) {
                 const Bytes list = {0x11, 0x00, 0x22, 0x00, 0x11, 0x35, 0x22, 0x54};
                 std::copy(list.begin(), list.end(), w.begin() + 15);
             });
         },
         0,
         {},
         [](const Card& c) {
             auto list = c.fw.pollList();
             EXPECT_EQ(list[2], (std::pair<uint8_t, uint8_t>{0x11, 0x35}));
             EXPECT_EQ(list[3], (std::pair<uint8_t, uint8_t>{0x22, 0x54}));
             EXPECT_EQ(list[4], (std::pair<uint8_t, uint8_t>{0, 0}));
         }},
        {"frames: the two port configurations",
         kCmdFrames,
         [](Card& c) {
             c.writeFrames({kConfigA, kConfigB});
         },
         0,
         {},
         [](const Card& c) {
             EXPECT_TRUE(c.fw.portConfigured(kPortA));
             EXPECT_TRUE(c.fw.portConfigured(kPortB));
             EXPECT_EQ(c.fw.stats().portConfigurations, 2u);
         }},
        {"the driver's start-up image: mode and frames together",
         kCmdFrames | kCmdMode,
         [](Card& c) {
             c.writeFrames({kConfigA, kConfigB}, kCmdMode);
         },
         0,
         {},
         [](const Card& c) { EXPECT_TRUE(c.fw.portConfigured(kPortB)); }},
        {"an entry that overruns the frame area ends the walk",
         kCmdFrames,
         [](Card& c) {
             c.writeFrames({kConfigA, {0xF0, 0x07, 0x22, 0, 0, 0x7A, 0x03, 0, 0x40}, kConfigB});
         },
         0,
         {},
         [](const Card& c) {
             EXPECT_TRUE(c.fw.portConfigured(kPortA));
             EXPECT_FALSE(c.fw.portConfigured(kPortB));
             EXPECT_EQ(c.fw.stats().badEntries, 1u);
         }},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        Card card;
        if (c.send) {
            c.send(card);
        } else {
            card.write(c.commands);
        }
        card.window[305] = 0;  // the card writes the EC level only when asked for it
        ASSERT_TRUE(card.read());
        EXPECT_EQ(card.window[kStatusOffset], c.status);
        EXPECT_EQ(card.window[kCommandOffset], c.commands);  // the host's own bytes stay
        EXPECT_EQ(card.messageLength(), 0u);
        for (auto [at, value] : c.bytes) EXPECT_EQ(card.window[at], value) << at;
        if (c.check) c.check(card);
    }
}

// Command 0x80: the card tests itself for selfTestMs, answering nothing meanwhile, then reports 0x80;
// everything it knew of the link is gone. The card's hardware reset stops a running self-test.
TEST(SioFirmware, ResetAndSelfTestRunOnTheClock) {
    Card card;
    card.run({{0x11, 0x35}});
    ASSERT_TRUE(card.read());
    card.write(kCmdResetSelfTest | kCmdMode, [](Bytes& w) { w[kModeOffset] = 0xA4; });
    EXPECT_TRUE(card.fw.selfTesting());
    EXPECT_FALSE(card.read());
    (*card.clock).advance(1499);
    EXPECT_FALSE(card.read());
    EXPECT_FALSE(card.fw.hasNews());
    (*card.clock).advance(1);
    EXPECT_TRUE(card.fw.hasNews());
    ASSERT_TRUE(card.read());
    EXPECT_EQ(card.window[kStatusOffset], kStTestsComplete);
    EXPECT_EQ(card.fw.mode(), 0);  // the rest of the reset image was not taken
    EXPECT_FALSE(card.fw.portConfigured(kPortA));
    EXPECT_EQ(card.fw.pollList()[0], (std::pair<uint8_t, uint8_t>{0, 0}));
    EXPECT_EQ(card.fw.stats().selfTests, 1u);

    card.write(kCmdResetSelfTest);
    (*card.clock).advance(700);
    card.fw.reset();
    (*card.clock).advance(5000);
    EXPECT_FALSE(card.fw.hasNews());
    ASSERT_TRUE(card.read());
    EXPECT_EQ(card.window[kStatusOffset], 0);
}

// An address with no device is reported lost, per pass, at the poll rate; pairs with address 0 are
// free places and are not polled; a one-port card does not poll port 0x22.
TEST(SioFirmware, LostPollsReportedAtThePollRate) {
    struct RateCase {
        unsigned ports;
        uint8_t rate;
        Bytes messages;
    };
    const std::vector<RateCase> cases = {
        {2, 32, {3, 0x13, 0x11, 0x35, 3, 0x13, 0x22, 0x54}},
        {2, 96, {3, 0x13, 0x11, 0x35, 3, 0x13, 0x22, 0x54}},
        {1, 32, {3, 0x13, 0x11, 0x35}},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.ports) + " ports, rate " + std::to_string(c.rate));
        Card card({.ports = c.ports});
        card.run({{0x11, 0x00}, {0x22, 0x00}, {0x11, 0x35}, {0x22, 0x54}, {0x11, 0x00}}, c.rate);
        EXPECT_TRUE(card.fw.hasNews());  // the first pass runs as soon as the card has its list
        ASSERT_TRUE(card.read());
        EXPECT_EQ(card.window[kStatusOffset], kStMessages);
        EXPECT_EQ(card.messageLength(), c.messages.size());
        EXPECT_EQ(card.bytes(kMessageOffset, c.messages.size()), c.messages);

        card.write(0);
        (*card.clock).advance(c.rate - 1);
        EXPECT_FALSE(card.fw.hasNews());
        (*card.clock).advance(1);
        EXPECT_TRUE(card.fw.hasNews());
        EXPECT_EQ(card.fw.stats().lostPolls, 2 * (c.messages.size() / 4));
    }
}

// Seven lost-poll entries fill the message area; the next pass goes on with the eighth address.
TEST(SioFirmware, FullMessageAreaIsHandedOverAndPollingGoesOn) {
    Card card;
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    for (uint8_t a = 0x30; a < 0x38; ++a) pairs.emplace_back(0x11, a);
    card.run(pairs);
    ASSERT_TRUE(card.read());
    EXPECT_EQ(card.messageLength(), 28u);
    EXPECT_EQ(card.window[kMessageOffset + 27], 0x36);
    card.write(0);
    (*card.clock).advance(32);
    ASSERT_TRUE(card.read());
    EXPECT_EQ(card.messageLength(), 28u);
    EXPECT_EQ(card.bytes(kMessageOffset, 4), (Bytes{3, 0x13, 0x11, 0x37}));
}

// The host's frames reach the device before its next poll; the device's answer comes back as the one
// frame of the hand-over, byte for byte; a frame for an empty address goes nowhere.
TEST(SioFirmware, FramesBothWaysWithExactBytes) {
    Card card;
    auto device = std::make_shared<LinkDevice>(0x22, 0x20);
    card.fw.attach(device);
    card.run({{0x22, 0x20}});
    ASSERT_TRUE(card.read());
    EXPECT_EQ(card.window[kStatusOffset], kStFrame);
    const uint16_t rrCheck = LinkFrame::make(0x22, 0x20, 0x01).check;
    EXPECT_EQ(card.bytes(kFrameOffset, 7), (Bytes{0x04, 0x00, 0x22, 0x20, 0x01, static_cast<uint8_t>(rrCheck),
                                                  static_cast<uint8_t>(rrCheck >> 8)}));

    card.writeFrames(
        {entry(LinkFrame::make(0x22, 0x20, kCtlSnrm)), entry(LinkFrame::make(0x22, 0x44, kCtlSnrm))});
    (*card.clock).advance(32);
    ASSERT_TRUE(card.read());
    EXPECT_EQ(card.bytes(kFrameOffset, 5), (Bytes{0x04, 0x00, 0x22, 0x20, kCtlUa}));
    EXPECT_EQ(device->counters().snrms, 1u);
    EXPECT_EQ(card.fw.stats().framesToNobody, 1u);

    const Bytes data = {'a', 'b', 'c'};
    card.writeFrames({entry(LinkFrame::make(0x22, 0x20, informationControl(0, 0), data))});
    device->send(std::vector<uint8_t>{'x', 'y'});
    (*card.clock).advance(32);
    ASSERT_TRUE(card.read());
    const LinkFrame back =
        LinkFrame::make(0x22, 0x20, informationControl(0, 1), std::vector<uint8_t>{'x', 'y'});
    EXPECT_EQ(card.bytes(kFrameOffset, 9),
              (Bytes{0x06, 0x00, 0x22, 0x20, back.control, 'x', 'y', static_cast<uint8_t>(back.check),
                     static_cast<uint8_t>(back.check >> 8)}));
    EXPECT_EQ(device->counters().inSequence, 1u);
}

// A pass with a lost poll and then an answering device: the messages are handed over first and the
// frame with the next hand-over, without polling again; a card set to do so puts both in one.
TEST(SioFirmware, OneFrameOrTheMessagesPerHandOver) {
    for (bool together : {false, true}) {
        SCOPED_TRACE(together ? "together" : "apart");
        Card card({.frameWithMessages = together});
        card.fw.attach(std::make_shared<LinkDevice>(0x11, 0x20));
        card.run({{0x11, 0x35}, {0x11, 0x20}});
        ASSERT_TRUE(card.read());
        if (!together) {
            EXPECT_EQ(card.window[kStatusOffset], kStMessages);
            card.write(0);
            ASSERT_TRUE(card.read());
            EXPECT_EQ(card.window[kStatusOffset], kStFrame);
        } else {
            EXPECT_EQ(card.window[kStatusOffset], kStMessages | kStFrame);
        }
        EXPECT_EQ(card.bytes(kFrameOffset + 2, 3), (Bytes{0x11, 0x20, 0x01}));
        EXPECT_EQ(card.fw.stats().polls, 2u);
    }
}

// A device with something to say is polled at once, between the full passes: a message it queued, the
// answer to a frame of the host's (the echo), the answer to an acknowledgement. An idle one waits for the
// next pass.
TEST(SioFirmware, ADeviceWithSomethingToSayIsPolledAtOnce) {
    Card card;
    auto device = std::make_shared<LinkDevice>(0x11, 0x20, std::make_shared<RecordingBehaviour>(true));
    card.fw.attach(device);
    card.run({{0x11, 0x20}}, 96);
    ASSERT_TRUE(card.read());  // the first pass: its receive-ready
    const auto handedBack = [&](const char* what, uint8_t control, const Bytes& data) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(card.fw.hasNews());
        ASSERT_TRUE(card.read());
        EXPECT_EQ(card.window[kStatusOffset], kStFrame);
        EXPECT_EQ(card.window[kFrameOffset + 4], control);
        EXPECT_EQ(card.bytes(kFrameOffset + 5, data.size()), data);
    };
    card.write(0);
    EXPECT_FALSE(card.fw.hasNews());
    device->send(Bytes{'k'});
    handedBack("a message it queued", informationControl(0, 0), {'k'});
    card.writeFrames({entry(LinkFrame::make(0x11, 0x20, informationControl(0, 1), Bytes{'e'}))});
    handedBack("the echo of the host's frame", informationControl(1, 1), {'e'});
    card.writeFrames({entry(LinkFrame::make(0x11, 0x20, receiveReadyControl(2)))});
    handedBack("the answer to the host's acknowledgement", receiveReadyControl(1), {});
    card.write(0);
    EXPECT_FALSE(card.fw.hasNews());
    EXPECT_EQ(card.fw.stats().passes, 1u);
    // Every pass to come would only repeat the receive-ready the host has: the card is due never, and
    // counts the passes that fell due when it is next serviced.
    EXPECT_EQ(card.fw.nextDue(), sim::CardFirmware::kNever) << "quiet passes";
    (*card.clock).advance(3 * 96);
    EXPECT_FALSE(card.fw.hasNews());
    EXPECT_EQ(card.fw.stats().passes, 4u);
    EXPECT_EQ(card.fw.stats().quietAnswers, 3u);
    device->send(Bytes{'m'});
    handedBack("a message after quiet passes", informationControl(2, 1), {'m'});
    EXPECT_EQ(card.fw.stats().passes, 4u) << "polled at once, not in a pass";
}

// What a device wants later sets the card's due time, and the card polls it then rather than at the
// next pass (the rate is the slowest here): a frame to send again after a lost answer, the end of a
// slow acknowledgement. A poll that gets nothing is reported lost, as in a pass.
TEST(SioFirmware, DueTimesFollowTheDevicesWants) {
    struct WantCase {
        const char* name;
        LinkScript script;
        std::function<void(Card&, LinkDevice&)> act;
        bool lostAtOnce;
        uint8_t control;  // of the frame handed back when due
    };
    const std::vector<WantCase> cases = {
        {"a lost answer is sent again after resendMs",
         {.loseAnswers = 1, .resendMs = 100},
         [](Card&, LinkDevice& d) { d.send(Bytes{'k'}); },
         true,
         informationControl(0, 0)},
        {"a slow acknowledgement",
         {.ackDelayMs = 100},
         [](Card& c, LinkDevice&) {
             c.writeFrames({entry(LinkFrame::make(0x11, 0x20, informationControl(0, 0), Bytes{1}))});
         },
         false,
         receiveReadyControl(1)},
    };
    for (const WantCase& c : cases) {
        SCOPED_TRACE(c.name);
        Card card;
        auto device = std::make_shared<LinkDevice>(0x11, 0x20, nullptr, c.script);
        card.fw.attach(device);
        card.run({{0x11, 0x20}}, 255);
        ASSERT_TRUE(card.read());
        card.write(0);
        const uint64_t t = (*card.clock).monotonicMs();
        c.act(card, *device);
        if (c.lostAtOnce) {
            ASSERT_TRUE(card.read());
            EXPECT_EQ(card.window[kStatusOffset], kStMessages);
            EXPECT_EQ(card.bytes(kMessageOffset, 4), (Bytes{3, kMsgLostPoll, 0x11, 0x20}));
            card.write(0);
        }
        EXPECT_FALSE(card.fw.hasNews());
        EXPECT_EQ(card.fw.nextDue(), t + 100);
        (*card.clock).advance(99);
        EXPECT_FALSE(card.fw.hasNews());
        (*card.clock).advance(1);
        ASSERT_TRUE(card.read());
        EXPECT_EQ(card.window[kStatusOffset], kStFrame);
        EXPECT_EQ(card.window[kFrameOffset + 4], c.control);
        EXPECT_EQ(card.fw.stats().passes, 1u);
    }
}

// However fast a device and the host talk, the silent address beside it is reported lost once per
// poll-rate period, as the host's probing expects.
TEST(SioFirmware, LostPollsKeepThePollRateWhileADeviceTalks) {
    Card card;
    card.fw.attach(std::make_shared<LinkDevice>(0x11, 0x20, std::make_shared<RecordingBehaviour>(true)));
    card.run({{0x11, 0x35}, {0x11, 0x20}}, 32);
    ASSERT_TRUE(card.read());
    EXPECT_EQ(card.window[kStatusOffset], kStMessages);
    card.write(0);
    ASSERT_TRUE(card.read());  // the device's first receive-ready
    for (uint8_t k = 0; k < 10; ++k) {
        const uint8_t ns = k % 8;
        card.writeFrames({entry(LinkFrame::make(0x11, 0x20, informationControl(ns, ns), Bytes{k}))});
        ASSERT_TRUE(card.read());
        EXPECT_EQ(card.window[kStatusOffset], kStFrame) << int(k);
        (*card.clock).advance(3);
    }
    EXPECT_EQ(card.fw.stats().lostPolls, 1u) << "30 ms: still within the first period";
    card.writeFrames({entry(LinkFrame::make(0x11, 0x20, receiveReadyControl(10 % 8)))});
    (*card.clock).advance(2);
    ASSERT_TRUE(card.read());
    EXPECT_EQ(card.window[kStatusOffset], kStMessages);
    EXPECT_EQ(card.fw.stats().lostPolls, 2u);
}

// An idle device answers every poll with the same receive-ready: the card hands it back once and keeps
// the repeats, so that the host gets passes without a frame; after a frame from the host, or once the
// device is back in the poll list after leaving it, its next answer is handed back again.
TEST(SioFirmware, AnIdleDevicesRepeatedReceiveReadyIsKept) {
    Card card;
    card.fw.attach(std::make_shared<LinkDevice>(0x11, 0x20));
    const auto list = [&](std::vector<std::pair<uint8_t, uint8_t>> pairs) {
        card.write(kCmdPollList, [&](Bytes& w) {
            std::fill_n(w.begin() + kPollListOffset, 96, 0);
            for (size_t i = 0; i < pairs.size(); ++i) {
                w[kPollListOffset + 2 * i] = pairs[i].first;
                w[kPollListOffset + 2 * i + 1] = pairs[i].second;
            }
        });
    };
    // Handed back, then the next ten polls answered alike and kept.
    const auto handedOnceThenKept = [&](const char* after) {
        SCOPED_TRACE(after);
        (*card.clock).advance(32);
        ASSERT_TRUE(card.fw.hasNews());
        ASSERT_TRUE(card.read());
        EXPECT_EQ(card.window[kStatusOffset], kStFrame);
        EXPECT_EQ(card.window[kFrameOffset + 4], receiveReadyControl(0));
        const uint64_t kept = card.fw.stats().quietAnswers;
        card.write(0);
        (*card.clock).advance(10 * 32);
        EXPECT_FALSE(card.fw.hasNews());
        EXPECT_GE(card.fw.stats().quietAnswers, kept + 10);
    };
    card.run({{0x11, 0x20}});
    handedOnceThenKept("the first answer");
    card.writeFrames({entry(LinkFrame::make(0x11, 0x20, receiveReadyControl(0)))});
    handedOnceThenKept("a frame from the host");
    list({{0x11, 0x35}});
    list({{0x11, 0x20}});
    handedOnceThenKept("back in the poll list");

    // Beside messages the host drops the frame, so the device's repeat is handed back.
    Card together({.frameWithMessages = true});
    together.fw.attach(std::make_shared<LinkDevice>(0x11, 0x20));
    together.run({{0x11, 0x35}, {0x11, 0x20}});
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(together.read());
        EXPECT_EQ(together.window[kStatusOffset], kStMessages | kStFrame);
        together.write(0);
        (*together.clock).advance(32);
    }
}

}  // namespace
