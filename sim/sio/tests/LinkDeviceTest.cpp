// The device side of the serial link: resets, information frames with their sequence numbers, and
// what each misbehaviour script does to the frames the host sees.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/sio/LinkControlBytes.h"
#include "sim/sio/LinkCrc.h"
#include "sim/sio/LinkDevice.h"
#include "sim/sio/RecordingBehaviour.h"

namespace {

using namespace sim::sio;

// Marks a poll that returned no frame in answers; -1 cannot clash with a control byte widened to
// int.
constexpr int kNone = -1;

// Drives one LinkDevice at address pair 0x11/0x20 on a clock the test moves by hand. Every poll
// appends its control (or kNone) to answers, so a case can compare the host's whole view at once.
struct Rig {
    // record is declared before device, so it is built first and can be passed to the device's
    // constructor.
    explicit Rig(LinkScript script = {}, bool echo = false)
        : record(std::make_shared<RecordingBehaviour>(echo)), device(0x11, 0x20, record, script) {}

    // Every host frame uses the device's own address pair and the rig's current time; only control
    // and data vary.
    void host(uint8_t control, std::vector<uint8_t> data = {}) {
        device.receive(LinkFrame::make(0x11, 0x20, control, data), now);
    }
    std::optional<LinkFrame> poll() {
        auto f = device.poll(now);
        answers.push_back(f ? f->control : kNone);
        return f;
    }
    // SNRM, then one poll to collect the device's answer to it.
    void connect() {
        host(kCtlSnrm);
        poll();
    }

    uint64_t now = 50'000;
    std::shared_ptr<RecordingBehaviour> record;
    LinkDevice device;
    std::vector<int> answers;
};

TEST(LinkCrc, MatchesTheLinkCheckValue) {
    const std::string check = "123456789";
    // The nine ASCII digits are the usual CRC check input, and an empty input gives 0.
    EXPECT_EQ(linkCrc({reinterpret_cast<const uint8_t*>(check.data()), check.size()}), 0x906E);
    EXPECT_EQ(linkCrc({}), 0x0000);
    // The device's frames carry it low byte first over address, control and data.
    const LinkFrame f = LinkFrame::make(0x11, 0x20, 0x01);
    const uint8_t covered[] = {0x20, 0x01};
    EXPECT_EQ(f.check, linkCrc(covered));
    EXPECT_TRUE(f.checkOk());
}

// Ten data messages each way over a reset link: N(S) and N(R) wrap from 7 to 0 on both sides, every
// message arrives once and in order, and each of the host's frames acknowledges the device's last one.
TEST(LinkDevice, SnrmThenInformationFramesWrapBothWays) {
    // With echo on, the device's behaviour answers each message with the same data, giving one
    // device frame per host frame.
    Rig rig({}, /*echo=*/true);
    rig.connect();
    ASSERT_EQ(rig.answers.back(), kCtlUa);
    for (uint8_t k = 0; k < 10; ++k) {
        // The host's k-th frame has N(S) = N(R) = k % 8. The device answers with N(S) = k % 8 and
        // N(R) = (k + 1) % 8; e.g. for k = 7 the answer's N(R) is 0, and the host's eighth frame
        // starts again at 0.
        rig.host(informationControl(k % 8, k % 8), {k});
        auto f = rig.poll();
        ASSERT_TRUE(f) << int(k);
        EXPECT_EQ(f->control, informationControl(k % 8, (k + 1) % 8)) << int(k);
        EXPECT_EQ(f->data, std::vector<uint8_t>{k});
        EXPECT_TRUE(f->checkOk());
    }
    // A receive-ready with N(R) 2 (10 % 8) acknowledges the device's tenth frame, and the device
    // answers in kind.
    rig.host(receiveReadyControl(10 % 8));
    EXPECT_EQ(rig.poll()->control, receiveReadyControl(10 % 8));  // nothing left: alive, all taken
    // Each message arrives exactly once, every device frame is acknowledged, and none is sent
    // twice.
    EXPECT_EQ(rig.record->messages().size(), 10u);
    EXPECT_EQ(rig.device.counters().acknowledged, 10u);
    EXPECT_EQ(rig.device.counters().resends, 0u);
}

struct Case {
    const char* name;
    LinkScript script;
    std::function<void(Rig&)> steps;
    std::vector<int> answers;                         // the control of each poll's answer, kNone: no answer
    std::function<void(const Rig&)> check = nullptr;  // counters and records
};

// The first information frame on a reset link: N(S) and N(R) both 0.
const uint8_t kI0 = informationControl(0, 0);

// What the host sees of each script, and of the host's own anomalies, poll by poll.
TEST(LinkDevice, ScriptsAndAnomaliesAsTheHostSeesThem) {
    const std::vector<Case> cases = {
        {"silent: no poll answered",
         {.silent = true},
         [](Rig& r) {
             r.host(kCtlSnrm);
             r.poll();
         },
         {kNone}},
        {"DM at start until the host resets the link",
         {.dmAtStart = true},
         [](Rig& r) {
             // Before any SNRM the device answers DM, including to an information frame, whose
             // data never reaches the behaviour. Only the connect brings UA.
             r.poll();
             r.host(kI0, {1});
             r.poll();
             r.connect();
             r.poll();
         },
         {kCtlDm, kCtlDm, kCtlUa, 0x01},
         [](const Rig& r) { EXPECT_TRUE(r.record->messages().empty()); }},
        {"slow acknowledgement: busy for 200 ms after data",
         {.ackDelayMs = 200},
         [](Rig& r) {
             r.connect();
             r.host(kI0, {1});
             r.poll();
             // At 199 ms after the data the acknowledgement is still held back; it comes at
             // exactly 200.
             r.now += 199;
             r.poll();
             r.now += 1;
             r.poll();
         },
         {kCtlUa, kNone, kNone, 0x21}},
        {"a lost host frame is taken when sent again",
         {.loseHostFrames = 1},
         [](Rig& r) {
             r.connect();
             r.host(kI0, {1});
             // The first copy is dropped, so the answer does not take it; the second copy is
             // taken. The behaviour sees the data once.
             r.poll();
             r.host(kI0, {1});
             r.poll();
         },
         {kCtlUa, 0x01, 0x21},
         [](const Rig& r) {
             EXPECT_EQ(r.device.counters().lostHostFrames, 1u);
             EXPECT_EQ(r.record->messages().size(), 1u);
         }},
        {"a lost answer is sent again after resendMs",
         {.loseAnswers = 1, .resendMs = 1000},
         [](Rig& r) {
             r.connect();
             // The first transmission is lost, so that poll returns nothing. At 999 ms the poll
             // gets a plain answer; at 1000 the frame is sent again, counted as one resend.
             r.device.send(std::vector<uint8_t>{9});
             r.poll();
             r.now += 999;
             r.poll();
             r.now += 1;
             r.poll();
         },
         {kCtlUa, kNone, 0x01, kI0},
         [](const Rig& r) { EXPECT_EQ(r.device.counters().resends, 1u); }},
        {"a duplicated answer",
         {.duplicateAnswers = 1},
         [](Rig& r) {
             r.connect();
             r.device.send(std::vector<uint8_t>{9});
             // The same frame comes back on two polls in a row before the link goes quiet.
             r.poll();
             r.poll();
             r.poll();
         },
         {kCtlUa, kI0, kI0, 0x01}},
        {"the host asks for the frame again with N(R) one short",
         {},
         [](Rig& r) {
             r.connect();
             r.device.send(std::vector<uint8_t>{9});
             r.poll();
             // N(R) 0 still names the device's frame, so the device sends it again; N(R) 1 then
             // acknowledges it, counted once though it was sent twice.
             r.host(receiveReadyControl(0));
             r.poll();
             r.host(receiveReadyControl(1));
             r.poll();
         },
         {kCtlUa, kI0, kI0, 0x01},
         [](const Rig& r) { EXPECT_EQ(r.device.counters().acknowledged, 1u); }},
        {"CRC errors on the host's frames are host faults and ignored",
         {.corruptHostFrames = 1},
         [](Rig& r) {
             r.host(kCtlSnrm);  // corrupted on the line
             r.poll();
             LinkFrame bad = LinkFrame::make(0x11, 0x20, kI0, std::vector<uint8_t>{1});
             // Flipping one bit of the check's high byte makes checkOk fail. Like the frame the
             // script corrupted, it is counted as a host fault and has no effect.
             bad.check ^= 0x0100;  // a host that builds a bad check
             r.device.receive(bad, r.now);
             r.poll();
         },
         {0x01, 0x01},
         [](const Rig& r) {
             EXPECT_EQ(r.device.counters().hostFaults, 2u);
             EXPECT_EQ(r.device.counters().snrms, 0u);
             EXPECT_TRUE(r.record->messages().empty());
         }},
        {"a repeated host frame is acknowledged again, its data kept once",
         {},
         [](Rig& r) {
             r.connect();
             r.host(kI0, {1});
             // Both copies arrive before the poll: one answer, one counted repeat, the data kept
             // once.
             r.host(kI0, {1});
             r.poll();
         },
         {kCtlUa, 0x21},
         [](const Rig& r) {
             EXPECT_EQ(r.device.counters().hostRepeats, 1u);
             EXPECT_EQ(r.record->messages().size(), 1u);
         }},
        {"out of sequence: frame reject",
         {},
         [](Rig& r) {
             r.connect();
             // N(S) 3 where 0 is expected draws FRMR, whose data starts with the rejected control.
             r.host(informationControl(3, 0), {1});
             auto f = r.poll();
             ASSERT_TRUE(f);
             EXPECT_EQ(f->data, (std::vector<uint8_t>{informationControl(3, 0), 0x00, 0x00}));
             // A control the device does not know draws a second FRMR.
             r.host(0x2F);  // no such control
             r.poll();
         },
         {kCtlUa, kCtlFrmr, kCtlFrmr},
         [](const Rig& r) { EXPECT_EQ(r.device.counters().rejects, 2u); }},
        {"power-on reset from the host: UA, sequence and device state gone",
         {},
         [](Rig& r) {
             r.connect();
             r.host(kI0, {1});
             // The power-on reset sets the receive sequence back to 0 and resets the behaviour
             // once; it is answered with UA like an SNRM.
             r.host(kCtlPowerOnReset, {0x00, 0x40});
             r.poll();
             r.poll();
         },
         {kCtlUa, kCtlUa, 0x01},
         [](const Rig& r) {
             EXPECT_EQ(r.device.nextReceive(), 0);
             EXPECT_EQ(r.record->resets(), 1u);
         }},
        {"power cycle: back in disconnected mode",
         {},
         [](Rig& r) {
             r.connect();
             r.host(kI0, {1});
             r.device.send(std::vector<uint8_t>{9});
             // The power cycle drops the queued message and returns to DM, so a new connect is
             // needed.
             r.device.powerCycle();
             r.poll();
             r.connect();
             r.poll();
         },
         {kCtlUa, kCtlDm, kCtlUa, 0x01},
         [](const Rig& r) {
             EXPECT_EQ(r.device.counters().powerCycles, 1u);
             EXPECT_EQ(r.device.queuedMessages(), 0u);
         }},
        {"unplug: silent and deaf; replug: a fresh device in disconnected mode",
         {},
         [](Rig& r) {
             r.connect();
             // While unplugged, the SNRM is neither answered nor counted: snrms stays at the one
             // from the first connect.
             r.device.unplug();
             r.host(kCtlSnrm);
             r.poll();
             r.device.replug();
             r.poll();
         },
         {kCtlUa, kNone, kCtlDm},
         [](const Rig& r) { EXPECT_EQ(r.device.counters().snrms, 1u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new rig built with its own script.
        Rig rig(c.script);
        c.steps(rig);
        EXPECT_EQ(rig.answers, c.answers);
        if (c.check) c.check(rig);
    }
}

// When the device wants to be polled, after each situation: at once, a given time later, or never (a
// poll would bring nothing new, so the card leaves it to its passes).
TEST(LinkDevice, WantsAPollOnlyWhenItHasSomethingToSay) {
    struct WantCase {
        const char* name;
        LinkScript script;
        std::function<void(Rig&)> steps;
        // A value of 0 accepts any wanted time at or before the rig's clock.
        std::optional<uint64_t> after;  // ms after the rig's time; 0: at once; none: never
    };
    const std::vector<WantCase> cases = {
        {"connected and idle", {}, [](Rig& r) { r.connect(); }, std::nullopt},
        {"a UA owed for the host's SNRM", {}, [](Rig& r) { r.host(kCtlSnrm); }, 0},
        {"a queued message",
         {},
         [](Rig& r) {
             r.connect();
             r.device.send(std::vector<uint8_t>{9});
         },
         0},
        {"its frame in flight: when it is due again",
         {.resendMs = 700},
         [](Rig& r) {
             // The clock is never advanced, so the frame falls due again at exactly now +
             // resendMs.
             r.connect();
             r.device.send(std::vector<uint8_t>{9});
             r.poll();
         },
         700},
        {"its frame in flight, asked for again",
         {},
         [](Rig& r) {
             r.connect();
             r.device.send(std::vector<uint8_t>{9});
             r.poll();
             // N(R) 0 asks for the frame in flight again, so it is wanted at once.
             r.host(receiveReadyControl(0));
         },
         0},
        {"an answer owed for the host's frame",
         {},
         [](Rig& r) {
             r.connect();
             r.host(kI0, {1});
         },
         0},
        {"the host's frame answered",
         {},
         [](Rig& r) {
             r.connect();
             r.host(kI0, {1});
             r.poll();
         },
         std::nullopt},
        {"a slow acknowledgement: not before it ends",
         {.ackDelayMs = 200},
         [](Rig& r) {
             r.connect();
             r.host(kI0, {1});
         },
         200},
        {"a duplicate to send",
         {.duplicateAnswers = 1},
         [](Rig& r) {
             r.connect();
             r.device.send(std::vector<uint8_t>{9});
             r.poll();
         },
         0},
        {"disconnected: its DM is no news",
         {.dmAtStart = true},
         [](Rig& r) { r.device.send(std::vector<uint8_t>{9}); },
         std::nullopt},
        {"disconnected, a DM owed for the host's frame",
         {.dmAtStart = true},
         [](Rig& r) { r.host(kI0, {1}); },
         0},
        {"a host frame with a bad check owes nothing",
         {.corruptHostFrames = 1},
         [](Rig& r) { r.host(kCtlSnrm); },
         std::nullopt},
        {"a host frame lost on the line owes nothing",
         {.loseHostFrames = 1},
         [](Rig& r) {
             r.connect();
             r.host(kI0, {1});
         },
         std::nullopt},
        {"silent", {.silent = true}, [](Rig& r) { r.device.send(std::vector<uint8_t>{9}); }, std::nullopt},
        {"unplugged",
         {},
         [](Rig& r) {
             r.device.send(std::vector<uint8_t>{9});
             r.device.unplug();
         },
         std::nullopt},
    };
    for (const WantCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.script);
        c.steps(rig);
        // An absolute time in ms, or kNever.
        const uint64_t want = rig.device.pollWantedAt();
        if (!c.after) {
            EXPECT_EQ(want, LinkDevice::kNever);
        } else if (*c.after == 0) {
            EXPECT_LE(want, rig.now);
        } else {
            EXPECT_EQ(want, rig.now + *c.after);
        }
    }
}

}  // namespace

namespace {

// A device whose every message makes it restart.
class RestartingBehaviour : public LinkBehaviour {
  public:
    // Every message asks for a restart and gets no reply.
    std::vector<std::vector<uint8_t>> received(std::span<const uint8_t>) override {
        restart_ = true;
        return {};
    }
    // std::exchange returns the flag and clears it, so each restart is reported once.
    bool takeRestart() override { return std::exchange(restart_, false); }

  private:
    bool restart_ = false;
};

TEST(LinkDevice, ABehaviourThatRestartsAcknowledgesTheFrameFirstThenDropsOff) {
    auto behaviour = std::make_shared<RestartingBehaviour>();
    LinkDevice device(0x11, 0x35, behaviour);
    const uint64_t now = 1000;
    device.receive(LinkFrame::make(0x11, 0x35, kCtlSnrm), now);
    ASSERT_EQ(device.poll(now)->control, kCtlUa);
    device.receive(LinkFrame::make(0x11, 0x35, informationControl(0, 0), std::vector<uint8_t>{0x34}), now);
    // The answer carries N(R) 1: the frame is taken; then the device is gone as after a power cycle.
    const auto ack = device.poll(now);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->control, receiveReadyControl(1));
    EXPECT_FALSE(device.connected());
    EXPECT_EQ(device.poll(now)->control, kCtlDm);
    EXPECT_EQ(device.counters().powerCycles, 1u);
}

}  // namespace
