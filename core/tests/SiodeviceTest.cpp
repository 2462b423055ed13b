// The SIO device link: the answer of every link state to every kind of frame, the link timers on a
// stepped clock, sequence numbers that wrap, the frames as queued with the adapter, resends, power-on
// resets with their offline notice, and the card's messages about the device.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/channel/CalculateCRC.h"
#include "core/objects/PDEV.h"
#include "core/sio/SIODEVICE.h"
#include "core/tests/DeviceFakes.h"
#include "core/tests/EventRecorder.h"
#include "core/tests/SioLinkTestSupport.h"
#include "platform/testsupport/ManualClock.h"

namespace {

using siotest::FrameAdapter;
using siotest::I;
using siotest::Incoming;
using siotest::RecordingLink;
using siotest::RR;
using siotest::Seq;

// Port and address of the one device the fixture's link serves; every delivered frame and every
// expected adapter entry carries them.
constexpr uint8_t kPort = 0x11;
constexpr uint8_t kAddress = 0x20;
constexpr uint8_t kSnrm = 0x83, kUa = 0x63, kDm = 0x0F, kFrmr = 0x87, kPor = 0x03;

// Collects only the event identifiers, in the order they were logged, so a table row can compare
// them as a plain list.
std::vector<uint32_t> eventIds(EventRecorder& recorder) {
    std::vector<uint32_t> ids;
    for (const auto& e : recorder.events()) ids.push_back(e.eventId);
    return ids;
}

class SiodeviceTest : public ::testing::Test {
  protected:
    // The link sends through this adapter; the pointer is cleared in the destructor body, which
    // runs before any member is destroyed.
    SiodeviceTest() { link.adapter = &adapter; }
    ~SiodeviceTest() override { link.adapter = nullptr; }

    // Reads the stepped clock, which moves only when a test calls advance, so every timer
    // comparison is exact to the millisecond.
    int64_t Now() { return static_cast<int64_t>(clock->monotonicMs()); }
    // Builds a whole incoming frame around the given control and data for the fixture's port and
    // address, and hands it to the link as the card would.
    void Deliver(uint8_t control, std::vector<uint8_t> data = {}) {
        const std::vector<uint8_t> frame = Incoming(kPort, kAddress, control, std::move(data));
        link.ProcessInput(frame.data(), static_cast<int>(frame.size()));
    }
    // One output pass at the clock's current time; the link checks its timers here and may queue a
    // frame.
    void Output() { link.ProcessOutput(static_cast<long>(Now())); }
    // The entry the link must have queued for that control and data.
    static std::vector<uint8_t> Entry(uint8_t control, std::vector<uint8_t> data = {}) {
        // The length byte counts address, control, data and the two CRC bytes: data {0x00, 0x40}
        // gives 2 + 4 = 6.
        const size_t checked = data.size() + 4;
        std::vector<uint8_t> entry{static_cast<uint8_t>(checked), 0, kPort, 30, 0, kAddress, control};
        entry.insert(entry.end(), data.begin(), data.end());
        // The CRC covers the bytes from the address on, not the leading header bytes, and is
        // appended low byte first.
        std::vector<uint8_t> covered(entry.begin() + 5, entry.end());
        const uint16_t crc = CalculateCRC(covered);
        entry.push_back(static_cast<uint8_t>(crc));
        entry.push_back(static_cast<uint8_t>(crc >> 8));
        return entry;
    }

    // Members are built in declaration order, so the manual clock exists before the link is
    // constructed, and the link, declared last, is destroyed first.
    plat::ScopedManualClock clock;
    devtest::ScratchComd scratch;
    EventRecorder events;
    FrameAdapter adapter;
    RecordingLink link{DeviceID{2, kPort, kAddress}};
};

// State x incoming frame. The sequence byte before is N(R) 3, N(S) 5 unless the row says otherwise;
// the link is up before unless it is resetting.
struct LinkCase {
    const char* name;
    int state;
    uint8_t sequence;
    uint8_t control;
    int stateAfter;
    uint8_t sequenceAfter;
    std::vector<uint8_t> sent;  // controls queued
    std::vector<uint32_t> events;
    std::string calls;
    bool linkUpAfter;
    // counters after: msgs lost, acks lost, PORs, ROLs, command rejects, unrecognised
    std::vector<uint32_t> counters;
};

const uint8_t S = Seq(3, 5);

// In state 2 with Seq(3, 5), our outstanding frame is N(S) 4. I(5, 3) acknowledges it and is in
// sequence. I(4, 2) neither acknowledges it nor is new, and N(S) falls back to 4 for the resend.
// The wrap rows check that N(R) 7 + 1 becomes 0.
const LinkCase kLinkCases[] = {
    {"NewInformation", 0, S, I(0, 0), 3, S, {kPor}, {}, "", false, {0, 0, 1, 0, 0, 0}},
    {"NewReceiveReady", 0, S, RR(0), 3, 0, {kSnrm}, {}, "", true, {0, 0, 0, 0, 0, 0}},
    {"NewUa", 0, S, kUa, 3, 0, {kSnrm}, {}, "", true, {0, 0, 0, 0, 0, 0}},
    {"NewDm", 0, S, kDm, 3, 0, {kSnrm}, {}, "PowerOnReset", false, {0, 0, 0, 1, 0, 0}},
    {"ConnectedInSequence", 1, S, I(5, 3), 1, Seq(4, 5), {}, {}, "InSeq", true, {0, 0, 0, 0, 0, 0}},
    {"ConnectedRepeated", 1, S, I(5, 2), 1, S, {}, {904}, "LastAckLost", true, {0, 1, 0, 0, 0, 0}},
    {"ConnectedOutOfSequence",
     1,
     S,
     I(5, 6),
     3,
     0,
     {kSnrm},
     {905},
     "SequenceReset",
     true,
     {0, 0, 0, 0, 0, 0}},
    {"ConnectedReceiveReady", 1, S, RR(5), 1, S, {}, {}, "", true, {0, 0, 0, 0, 0, 0}},
    {"ConnectedUa", 1, S, kUa, 3, 0, {kSnrm}, {910}, "SequenceReset", true, {0, 0, 0, 0, 0, 0}},
    {"ConnectedDm", 1, S, kDm, 3, 0, {kSnrm}, {}, "PowerOnReset", false, {0, 0, 0, 1, 0, 0}},
    {"AwaitingAckedWithData",
     2,
     S,
     I(5, 3),
     2,
     Seq(4, 5),
     {},
     {},
     "LastMsgAcked,InSeq",
     true,
     {0, 0, 0, 0, 0, 0}},
    {"AwaitingBothLost",
     2,
     S,
     I(4, 2),
     2,
     Seq(3, 4),
     {},
     {906},
     "LastMsgLost,Pending",
     true,
     {1, 0, 0, 0, 0, 0}},
    {"AwaitingOwnLostNewData",
     2,
     S,
     I(4, 3),
     2,
     Seq(4, 4),
     {},
     {907},
     "LastMsgLost,InSeq",
     true,
     {1, 0, 0, 0, 0, 0}},
    // A repeated frame of the device that acknowledges ours fits none of the rules.
    {"AwaitingRepeatedButAcked",
     2,
     S,
     I(5, 2),
     3,
     0,
     {kSnrm},
     {908},
     "SequenceReset",
     true,
     {0, 0, 0, 0, 0, 0}},
    {"AwaitingOutOfSequence", 2, S, I(2, 3), 3, 0, {kSnrm}, {908}, "SequenceReset", true, {0, 0, 0, 0, 0, 0}},
    {"AwaitingReceiveReadyAcks", 2, S, RR(5), 1, S, {}, {}, "LastMsgAcked,Pending", true, {0, 0, 0, 0, 0, 0}},
    {"AwaitingReceiveReadyWrong",
     2,
     S,
     RR(4),
     2,
     Seq(3, 4),
     {},
     {911},
     "LastMsgLost,Pending",
     true,
     {1, 0, 0, 0, 0, 0}},
    {"AwaitingUa", 2, S, kUa, 3, 0, {kSnrm}, {910}, "SequenceReset", true, {0, 0, 0, 0, 0, 0}},
    {"ResettingInformation", 3, S, I(0, 0), 3, 0, {kSnrm}, {909}, "SequenceReset", false, {0, 0, 0, 0, 0, 0}},
    {"ResettingReceiveReady", 3, S, RR(0), 3, 0, {kSnrm}, {912}, "SequenceReset", false, {0, 0, 0, 0, 0, 0}},
    {"ResettingUa", 3, 0, kUa, 1, 0, {}, {}, "ResetComplete,Pending", true, {0, 0, 0, 0, 0, 0}},
    {"ResettingDm", 3, 0, kDm, 3, 0, {kSnrm}, {}, "PowerOnReset", false, {0, 0, 0, 1, 0, 0}},
    {"ConnectedFrameReject", 1, S, kFrmr, 3, S, {kPor}, {903}, "CommandReset", false, {0, 0, 1, 0, 1, 0}},
    {"AwaitingFrameReject", 2, S, kFrmr, 3, S, {kPor}, {903}, "CommandReset", false, {0, 0, 1, 0, 1, 0}},
    // The poll/final bit makes an information frame unknown; so is a reset command from the device.
    {"ConnectedPollBit",
     1,
     S,
     static_cast<uint8_t>(I(5, 3) | 0x10),
     3,
     S,
     {kPor},
     {913},
     "",
     false,
     {0, 0, 1, 0, 0, 1}},
    {"ResettingResetCommand", 3, S, kPor, 3, S, {kPor}, {913}, "", false, {0, 0, 1, 0, 0, 1}},
    {"ConnectedSnrm", 1, S, kSnrm, 3, S, {kPor}, {913}, "", false, {0, 0, 1, 0, 0, 1}},
    // Sequence numbers wrap modulo 8.
    {"WrapReceive", 1, Seq(7, 2), I(2, 7), 1, Seq(0, 2), {}, {}, "InSeq", true, {0, 0, 0, 0, 0, 0}},
    {"WrapRepeatedAtZero",
     1,
     Seq(0, 2),
     I(2, 7),
     1,
     Seq(0, 2),
     {},
     {904},
     "LastAckLost",
     true,
     {0, 1, 0, 0, 0, 0}},
    {"WrapBothLostAtZero",
     2,
     Seq(0, 0),
     I(7, 7),
     2,
     Seq(0, 7),
     {},
     {906},
     "LastMsgLost,Pending",
     true,
     {1, 0, 0, 0, 0, 0}},
    {"WrapAckAtZero",
     2,
     Seq(5, 0),
     RR(0),
     1,
     Seq(5, 0),
     {},
     {},
     "LastMsgAcked,Pending",
     true,
     {0, 0, 0, 0, 0, 0}},
};

class LinkStateTable : public SiodeviceTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkStateTable, FrameGivesTheAction) {
    const LinkCase& c = GetParam();
    // The state and sequence are set directly rather than driven there, so each row tests one
    // transition.
    link.linkState = c.state;
    link.sequence = c.sequence;
    // Only the resetting state starts with the link down.
    if (c.state != 3) link.SetFlags(STG::kFlagLinkUp);
    // Each frame carries one data byte, 0x5A, so a row that accepts information can be checked for
    // passing it on unchanged.
    Deliver(c.control, {0x5A});

    EXPECT_EQ(link.linkState, c.stateAfter);
    EXPECT_EQ(link.sequence, c.sequenceAfter) << std::hex << int(link.sequence);
    EXPECT_EQ(adapter.Controls(), c.sent);
    EXPECT_EQ(eventIds(events), c.events);
    EXPECT_EQ(link.Calls(), c.calls);
    EXPECT_EQ(link.TestFlags(STG::kFlagLinkUp), c.linkUpAfter);
    const std::vector<uint32_t> counters{link.msgsLost, link.acksLost,   link.pors,
                                         link.rols,     link.cmdRejects, link.unkMsgs};
    EXPECT_EQ(counters, c.counters);
    // Only rows that hand data up fill received; the rest leave it empty and skip this check.
    if (!link.received.empty()) {
        EXPECT_EQ(link.received.front(), std::vector<uint8_t>{0x5A});
    }
}

INSTANTIATE_TEST_SUITE_P(Link, LinkStateTable, ::testing::ValuesIn(kLinkCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The timers of states 1-3: after `elapsed` ms since the last frame, with that many lost polls.
struct TimerCase {
    const char* name;
    int state;
    int missCount;
    int64_t elapsed;
    std::vector<uint8_t> sent;
    int stateAfter;
    std::string calls;
    uint32_t msgsLost;
};

// The connected rows show that both conditions are needed: 5000 ms with five misses resets, while
// 4999 ms or four misses only give a pending pass. The awaiting and resetting rows place the 500
// ms and 10000 ms limits the same way.
const TimerCase kTimerCases[] = {
    {"ConnectedQuietWithMisses", 1, 5, 5000, {kSnrm}, 3, "", 0},
    {"ConnectedNotQuietEnough", 1, 5, 4999, {}, 1, "Pending", 0},
    {"ConnectedTooFewMisses", 1, 4, 5000, {}, 1, "Pending", 0},
    {"AwaitingBeforeAckWait", 2, 0, 499, {}, 2, "", 0},
    {"AwaitingAckWaitOver", 2, 0, 500, {I(1, 2)}, 2, "LastMsgLost,Pending", 1},
    {"AwaitingWithMisses", 2, 5, 500, {kPor}, 3, "", 0},
    {"ResettingBeforeAnswerTime", 3, 0, 9999, {}, 3, "", 0},
    {"ResettingNoAnswer", 3, 0, 10000, {kPor}, 3, "", 0},
};

class LinkTimerTable : public SiodeviceTest, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(LinkTimerTable, ElapsedTimeGivesTheAction) {
    const TimerCase& c = GetParam();
    link.linkState = c.state;
    // With N(S) 3 as the next number to send, the outstanding frame is 2, so the
    // AwaitingAckWaitOver resend goes out as I(1, 2) carrying lastSent.
    link.sequence = Seq(1, 3);  // in state 2 the frame with N(S) 2 is outstanding
    link.lastSent = {0x42};
    link.missCount = c.missCount;
    link.lastSendTime = Now();
    const int64_t start = Now();
    // Advancing the clock alone sends nothing; only the output pass that follows looks at the
    // time.
    clock->advance(static_cast<uint64_t>(c.elapsed));
    Output();

    EXPECT_EQ(adapter.Controls(), c.sent);
    EXPECT_EQ(link.linkState, c.stateAfter);
    EXPECT_EQ(link.Calls(), c.calls);
    EXPECT_EQ(link.msgsLost, c.msgsLost);
    // The send time moves to now only when the pass queued a frame; otherwise it stays at the
    // start.
    EXPECT_EQ(link.lastSendTime, c.sent.empty() ? start : Now());
}

INSTANTIATE_TEST_SUITE_P(Link, LinkTimerTable, ::testing::ValuesIn(kTimerCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SiodeviceTest, NewLinkResetsThreeSecondsAfterItsFirstPassAndComesUpOnUa) {
    // The first pass only starts the reset timer. The reset goes out 3000 ms later, so 2999 ms
    // sends nothing and one more millisecond sends it.
    Output();
    EXPECT_TRUE(link.TestFlags(SIODEVICE::kFlagResetTimerStarted));
    clock->advance(2999);
    Output();
    EXPECT_TRUE(adapter.sent.empty());
    clock->advance(1);
    Output();
    ASSERT_EQ(adapter.sent.size(), 1u);
    // The reset entry carries the two data bytes {0x00, 0x40}, and sending it counts one power-on
    // reset.
    EXPECT_EQ(adapter.sent[0].raw, Entry(kPor, {0x00, 0x40}));
    EXPECT_EQ(link.linkState, 3);
    EXPECT_EQ(link.pors, 1u);

    // From resetting, an unnumbered acknowledgement brings the link up in state 1.
    Deliver(kUa);
    EXPECT_EQ(link.linkState, 1);
    EXPECT_TRUE(link.TestFlags(STG::kFlagLinkUp));
    EXPECT_EQ(link.Calls(), "ResetComplete,Pending");
}

TEST_F(SiodeviceTest, SendMsgQueuesNumberedFramesThatWrapAndAFullQueueChangesNothing) {
    link.linkState = 1;
    link.sequence = Seq(6, 0);
    // Starting from N(S) 0, nine frames are numbered 0 through 7 and then 0 again. The link ends
    // at N(S) 9 mod 8 = 1, and it is in state 2 from the first send on.
    for (int i = 0; i < 9; ++i) ASSERT_EQ(link.Send({0xAA, static_cast<uint8_t>(i)}), 0);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 9; ++i) expected.push_back(I(6, i % 8));
    EXPECT_EQ(adapter.Controls(), expected);
    EXPECT_EQ(adapter.sent[0].raw, Entry(I(6, 0), {0xAA, 0x00}));
    EXPECT_EQ(link.sequence, Seq(6, 1));
    EXPECT_EQ(link.linkState, 2);

    // The acknowledgement carries N(R) only.
    ASSERT_EQ(link.SendAck(), 0);
    // Sending the acknowledgement returns the link to state 1.
    EXPECT_EQ(adapter.sent.back().raw, Entry(RR(6)));
    EXPECT_EQ(link.linkState, 1);

    // With the adapter refusing, neither call moves the sequence, the state or the send time, even
    // though 100 ms have passed.
    adapter.result = SIODEVICE::kQueueFull;
    const int64_t before = link.lastSendTime;
    clock->advance(100);
    EXPECT_EQ(link.Send({0x01}), SIODEVICE::kQueueFull);
    EXPECT_EQ(link.SendAck(), SIODEVICE::kQueueFull);
    EXPECT_EQ(link.sequence, Seq(6, 1));
    EXPECT_EQ(link.linkState, 1);
    EXPECT_EQ(link.lastSendTime, before);

    // The wait times the card needs go into every entry.
    adapter.result = 0;
    link.SetAddressWaitTime(7);
    link.SetByteWaitTime(9);
    link.SendAck();
    EXPECT_EQ(adapter.sent.back().addressWaitTime, 7);
    EXPECT_EQ(adapter.sent.back().byteWaitTime, 9);
}

// The device's answer is lost (the card handed over messages in the same image): the frame goes out
// again with the same number, and the repeated answer is taken once.
TEST_F(SiodeviceTest, LostAnswerIsRecoveredByTheResend) {
    link.linkState = 1;
    link.sequence = Seq(0, 0);
    // The frame goes out as I(0, 0) and the link waits in state 2. After the 500 ms ack wait, the
    // output pass resends the identical entry and counts one lost message.
    link.Send({0x10, 0x20});
    clock->advance(500);
    Output();
    ASSERT_EQ(adapter.sent.size(), 2u);
    EXPECT_EQ(adapter.sent[1].raw, adapter.sent[0].raw);
    EXPECT_EQ(link.msgsLost, 1u);
    EXPECT_EQ(link.lastSendTime, Now());

    // The device answers N(R) 1, acknowledging our frame 0, with its own N(S) 0. The data is taken
    // and both numbers advance to Seq(1, 1).
    Deliver(I(1, 0), {0x33});
    EXPECT_EQ(link.received, (std::vector<std::vector<uint8_t>>{{0x33}}));
    EXPECT_EQ(link.sequence, Seq(1, 1));
    EXPECT_EQ(link.Calls(), "LastMsgLost,Pending,LastMsgAcked,InSeq");
    // A second copy of the same answer is a lost acknowledgement once the link is connected again.
    link.SendAck();
    // Now in state 1 with N(R) 1, the same I(1, 0) is one behind. It is dropped and counted as a
    // lost acknowledgement, as in the ConnectedRepeated row.
    Deliver(I(1, 0), {0x33});
    EXPECT_EQ(link.received.size(), 1u);
    EXPECT_EQ(link.acksLost, 1u);
}

TEST_F(SiodeviceTest, PowerOnResetTakesTheDeviceOfflineOnce) {
    devtest::PostedMessages posted;
    link.linkState = 1;
    link.SetFlags(STG::kFlagLinkUp);
    // Marks the device confirmed; take then drains whatever that posted, so only the reset's
    // message is counted below.
    link.NowConfirmed();
    posted.take();

    // A frame reject in state 1 queues a power-on reset, posts the offline notice and clears the
    // confirmation.
    Deliver(kFrmr);
    ASSERT_EQ(adapter.sent.size(), 1u);
    EXPECT_EQ(adapter.sent[0].raw, Entry(kPor, {0x00, 0x40}));
    std::vector<devtest::PostedMessage> messages = posted.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].msg, POSM_SYS_DEVICE_OFFLINE);
    EXPECT_FALSE(link.Confirmed(kAddress));

    // The device is already offline: a second reset and a disconnected mode post nothing more.
    Deliver(kFrmr);
    Deliver(kDm);
    EXPECT_TRUE(posted.take().empty());
    EXPECT_EQ(link.pors, 2u);

    // A disconnected mode whose SNRM finds no room changes nothing but the count.
    link.NowConfirmed();
    posted.take();
    link.calls.clear();
    // From here on the adapter refuses every entry.
    adapter.result = SIODEVICE::kQueueFull;
    Deliver(kDm);
    EXPECT_TRUE(posted.take().empty());
    EXPECT_TRUE(link.calls.empty());
    // The DM delivered earlier counted one ROL; this refused one counts the second.
    EXPECT_EQ(link.rols, 2u);
    // A reset that finds no room is not counted, but the device is offline all the same.
    Deliver(kFrmr);
    // The refused reset leaves the count at 2, yet the device, confirmed again by NowConfirmed,
    // still gets its offline notice.
    EXPECT_EQ(link.pors, 2u);
    EXPECT_EQ(posted.take().size(), 1u);
}

TEST_F(SiodeviceTest, CardMessagesCountLostPollsAndAFrameClearsTheMisses) {
    // Byte 19 alone counts a lost poll and a miss; other bytes and longer messages count neither.
    const uint8_t lost = 19, error = 32, other = 0x21;
    link.linkState = 1;
    link.ProcessError(&lost, 1);
    link.ProcessError(&lost, 1);
    link.ProcessError(&other, 1);
    const uint8_t two[2] = {19, 19};
    // A two-byte message counts nothing even when both bytes are 19, so the totals stay at two.
    link.ProcessError(two, 2);
    EXPECT_EQ(link.GetTimeOuts(), 2);
    EXPECT_EQ(link.missCount, 2);
    EXPECT_TRUE(events.events().empty());

    // Byte 32 logs event 901 instead of counting anything.
    link.ProcessError(&error, 1);
    ASSERT_EQ(events.events().size(), 1u);
    EXPECT_EQ(events.events()[0].eventId, 901u);
    EXPECT_EQ(events.events()[0].major, 321u);
    EXPECT_EQ(events.events()[0].minor, 1u);

    // Any received frame resets the miss count to zero.
    Deliver(RR(0));
    EXPECT_EQ(link.missCount, 0);
    // Too short to hold a control byte: not a frame at all.
    link.missCount = 3;
    // Four bytes reach the port and address but hold no control byte, so the input is dropped and
    // the misses stay.
    const uint8_t stub[4] = {1, 0, kPort, kAddress};
    link.ProcessInput(stub, 4);
    EXPECT_EQ(link.missCount, 3);
}

TEST_F(SiodeviceTest, LinkParametersAndCountersReachTheVirtualDevices) {
    uint8_t byte = 0;
    // Byte-sized answers fill one byte, and the ack wait time fills four; a value set through
    // TellPhys reaches the field the timers read.
    EXPECT_EQ(link.TellPhys(nullptr, TELL_GET_ADDRESS_WAIT_TIME, &byte, 1), 0);
    EXPECT_EQ(byte, 30);
    int32_t wait = 0;
    EXPECT_EQ(link.TellPhys(nullptr, TELL_GET_ACK_WAIT_TIME, reinterpret_cast<uint8_t*>(&wait), 4), 0);
    // 500 ms, the same limit the AwaitingAckWaitOver timer row reaches.
    EXPECT_EQ(wait, 500);
    wait = 800;
    link.TellPhys(nullptr, TELL_SET_ACK_WAIT_TIME, reinterpret_cast<uint8_t*>(&wait), 4);
    EXPECT_EQ(link.ackWaitTime, 800);
    byte = 4;
    link.TellPhys(nullptr, TELL_SET_EC_LEVEL, &byte, 1);
    EXPECT_EQ(link.GetEcLevel(), 4);

    link.msgsLost = 1, link.acksLost = 2, link.timeOuts = 3, link.pors = 4, link.rols = 5,
    link.cmdRejects = 6, link.unkMsgs = 7;
    // The counters are read back through the PDEV base, so the overrides are checked as the
    // virtual devices see them.
    PDEV& pdev = link;
    EXPECT_EQ((std::vector<int>{pdev.GetMsgsLost(), pdev.GetAcksLost(), pdev.GetTimeOuts(), pdev.GetPors(),
                                pdev.GetRols(), pdev.GetCmdRejects(), pdev.GetUnkMsgs()}),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
