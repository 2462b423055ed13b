// The card's side of the control-byte hand-over, driven the way the communication driver drives it,
// on a manual clock with interrupts delivered when the test says.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/testsupport/ManualClock.h"
#include "sim/cards/CardRegisters.h"
#include "sim/cards/ScriptedCardFirmware.h"
#include "sim/machine/Machine.h"

namespace {

using sim::MachineDescription;
namespace card = sim::card;

constexpr uint32_t kWindow = 0xD2800;
constexpr unsigned kIrq = 11;

// Until `condition` holds, for at most 10 s of real time: what another thread does.
template <typename Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 10'000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

class HandOver : public ::testing::Test {
  protected:
    void build(uint32_t selfTestMs, bool neverReady = false,
               sim::InterruptController::Delivery delivery = sim::InterruptController::Delivery::Manual) {
        MachineDescription d;
        d.interruptDelivery = delivery;
        MachineDescription::Card c;
        c.kind = sim::CardKind::Isa;
        c.ioBase = 0x220;
        c.window = kWindow;
        c.irq = kIrq;
        c.selfTestMs = selfTestMs;
        c.neverReady = neverReady;
        c.nvram.present = false;
        d.cards = {c};
        std::string error;
        machine = sim::Machine::create(d, &error);
        ASSERT_TRUE(machine) << error;
        firmware = std::make_shared<sim::ScriptedCardFirmware>();
        machine->card(0).setFirmware(firmware);
        window = machine->memory().map(kWindow, card::kWindowSize);
        std::span<uint8_t> control = machine->memory().map(kWindow + card::kControlOffset, 1);
        ASSERT_EQ(window.size(), card::kWindowSize);
        ASSERT_EQ(control.size(), 1u);
        ctrl = control.data();
        // The interrupt service of the driver: ready and enable set → clear request and enable.
        ASSERT_TRUE(machine->interrupts().line(kIrq)->connect([this] {
            ++isrCalls;
            if ((*ctrl & 0x0C) == 0x0C) *ctrl &= static_cast<uint8_t>(~0x09);
        }));
    }

    bool ready() { return (machine->memory().read8(kWindow + card::kControlOffset) & card::kReady) != 0; }
    void setBits(uint8_t bits) {
        machine->memory().write8(kWindow + card::kControlOffset, static_cast<uint8_t>(*ctrl | bits));
    }
    void clearBits(uint8_t bits) {
        machine->memory().write8(kWindow + card::kControlOffset, static_cast<uint8_t>(*ctrl & ~bits));
    }
    // The driver's reset: hold the bit 500 ms, then up to nine more 500 ms waits for ready.
    bool driverReset() {
        setBits(card::kReset);
        (*clock).advance(500);
        clearBits(card::kReset);
        for (int i = 0; i < 9 && !ready(); ++i) (*clock).advance(500);
        return ready();
    }

    plat::ScopedManualClock clock;
    std::unique_ptr<sim::Machine> machine;
    std::shared_ptr<sim::ScriptedCardFirmware> firmware;
    std::span<uint8_t> window;
    uint8_t* ctrl = nullptr;
    std::atomic<int> isrCalls{0};
};

TEST_F(HandOver, SelfTestTimeRunsOnTheInjectedClock) {
    build(300);
    EXPECT_FALSE(ready()) << "power-on self-test";
    (*clock).advance(299);
    EXPECT_FALSE(ready());
    (*clock).advance(1);
    EXPECT_TRUE(ready());

    setBits(card::kReset);
    EXPECT_FALSE(ready()) << "reset clears ready at once";
    EXPECT_TRUE(machine->card(0).inReset());
    EXPECT_EQ(firmware->resets(), 1u);
    (*clock).advance(5000);
    EXPECT_FALSE(ready()) << "held in reset";
    clearBits(card::kReset);
    (*clock).advance(299);
    EXPECT_FALSE(ready()) << "the self-test counts from leaving reset";
    (*clock).advance(1);
    EXPECT_TRUE(ready());
}

TEST_F(HandOver, DriverResetSucceedsWithinItsWaitsOrNever) {
    struct Case {
        uint32_t selfTestMs;
        bool neverReady;
        bool comesReady;
    };
    for (const Case& c : {Case{0, false, true}, Case{2000, false, true}, Case{4500, false, true},
                          Case{4501, false, false}, Case{0, true, false}}) {
        SCOPED_TRACE(c.selfTestMs);
        build(c.selfTestMs, c.neverReady);
        EXPECT_EQ(driverReset(), c.comesReady);
    }
    machine->card(0).setNeverReady(false);
    EXPECT_TRUE(ready()) << "leaving never-ready mode ends the overdue self-test";
}

// The driver hands over its configuration while the card still runs its power-on self-test; the
// adapter manager then resets the card. The reset drops the image the card never took, so the card
// comes ready after the reset instead of taking the stale image and clearing ready again.
TEST_F(HandOver, ResetDropsAWriteTheSelfTestingCardNeverTook) {
    build(300);
    setBits(card::kWrite);
    EXPECT_FALSE(ready());
    EXPECT_EQ(*ctrl & card::kWrite, card::kWrite) << "pending while the self-test runs";
    EXPECT_TRUE(driverReset());
    EXPECT_EQ(*ctrl & card::kWrite, 0);
    EXPECT_EQ(firmware->imageCount(), 0u) << "the image handed over before the reset is gone";

    // A write handed over after the reset is taken as always.
    setBits(card::kWrite);
    EXPECT_EQ(firmware->imageCount(), 1u);
    EXPECT_FALSE(ready());
}

TEST_F(HandOver, ImageRequestAndReplyWithTheInterrupt) {
    build(0);
    ASSERT_TRUE(ready());

    // Start-up as the driver does it: request, write and enable; then the configuration image.
    setBits(card::kRequest | card::kWrite | card::kEnable);
    std::fill(window.begin(), window.begin() + card::kControlOffset, 0);
    const uint8_t frames[18] = {4, 0, 0x11, 0x60, 0, 0x7A, 3, 0, 0x40, 4, 0, 0x22, 0x60, 0, 0x7A, 3, 0, 0x40};
    std::copy(std::begin(frames), std::end(frames), window.begin() + 303);
    window[0] |= 0x30;
    window[1] |= 0x48;
    window[5] = 2;
    window[6] = 303 & 0xFF;
    window[7] = 303 >> 8;
    setBits(card::kWrite);

    ASSERT_EQ(firmware->imageCount(), 2u) << "the first write took whatever the window held";
    const std::vector<uint8_t> config = firmware->images()[1];
    ASSERT_EQ(config.size(), 2047u) << "the control byte is not part of the image";
    EXPECT_TRUE(std::equal(std::begin(frames), std::end(frames), config.begin() + 303));
    EXPECT_EQ(config[5], 2);
    EXPECT_EQ(*ctrl & (card::kWrite | card::kReady), 0) << "taken: write and ready clear";
    EXPECT_EQ(*ctrl & (card::kRequest | card::kEnable), card::kRequest | card::kEnable);

    // No answer yet: the request waits; an answer arrives and the card is serviced.
    machine->poll();
    EXPECT_EQ(machine->interrupts().line(kIrq)->edgesRaised(), 0u);
    firmware->queueReply({0xA5, 0x5A, 0x01});
    machine->poll();
    EXPECT_EQ(*ctrl & card::kReady, card::kReady);
    EXPECT_EQ(window[0], 0xA5);
    EXPECT_EQ(window[2], 0x01);
    machine->poll();
    EXPECT_EQ(machine->interrupts().line(kIrq)->edgesRaised(), 1u) << "one answer, one edge";
    EXPECT_EQ(isrCalls.load(), 0) << "delivered only when the test says";
    EXPECT_EQ(machine->interrupts().deliverPending(), 1u);
    EXPECT_EQ(*ctrl & 0x0F, card::kReady) << "the service routine cleared request and enable";

    // The next cycle: write (clears 0 and 3 when both set, copies, sets write then enable), request.
    window[10] = 0x77;
    setBits(card::kWrite);
    setBits(card::kEnable);
    EXPECT_EQ(firmware->imageCount(), 3u);
    EXPECT_EQ(firmware->images()[2][10], 0x77);
    EXPECT_FALSE(ready()) << "the window is the card's again";
    firmware->queueReply({0x42});
    setBits(card::kRequest);
    EXPECT_TRUE(ready());
    EXPECT_EQ(window[0], 0x42);
    EXPECT_EQ(machine->interrupts().deliverPending(), 1u);
    EXPECT_EQ(machine->card(0).repliesFilled(), 2u);
}

TEST_F(HandOver, AnAnswerWaitsForRequestAndEnable) {
    build(0);
    firmware->setResponder([](std::span<const uint8_t> image) -> std::optional<std::vector<uint8_t>> {
        return std::vector<uint8_t>{static_cast<uint8_t>(image[0] + 1)};
    });
    window[0] = 0x10;
    setBits(card::kWrite);
    EXPECT_EQ(firmware->queuedReplies(), 1u);
    setBits(card::kRequest);
    EXPECT_FALSE(ready()) << "request without enable";
    clearBits(card::kRequest);
    setBits(card::kEnable);
    EXPECT_FALSE(ready()) << "enable without request";
    setBits(card::kRequest);
    EXPECT_TRUE(ready());
    EXPECT_EQ(window[0], 0x11);
}

// A driver writing its mapping directly tells nobody: the card sees it when it is next serviced, and
// the poller only when it is woken.
TEST_F(HandOver, WritesThroughAMappingAreSeenAtTheNextService) {
    build(0);
    *ctrl |= card::kWrite;
    EXPECT_EQ(machine->card(0).imagesTaken(), 0u);
    machine->poll();
    EXPECT_EQ(machine->card(0).imagesTaken(), 1u);
    EXPECT_EQ(*ctrl & card::kWrite, 0);

    machine->startPolling();
    firmware->queueReply({1});
    *ctrl |= card::kRequest | card::kEnable;
    machine->wake();
    EXPECT_TRUE(eventually([&] { return machine->card(0).repliesFilled() == 1; }));
    machine->stopPolling();
}

// A firmware with work of its own at a time the test sets (`due`, without telling the card): it hands
// the window over unasked once the clock reaches it.
class TimedFirmware : public sim::CardFirmware {
  public:
    std::atomic<uint64_t> due{kNever};
    void takeImage(std::span<const uint8_t>) override {}
    bool replyReady() override { return false; }
    bool handsOverUnasked() override { return plat::tickCount64() >= due.load(); }
    void fillReply(std::span<uint8_t> window) override {
        window[0] = 0xA5;
        due = kNever;
    }
    uint64_t nextDue() override { return due.load(); }
};

class Poller : public HandOver {
  protected:
    void start(uint32_t selfTestMs) {
        build(selfTestMs);
        timed = std::make_shared<TimedFirmware>();
        machine->card(0).setFirmware(timed);
        machine->startPolling();
    }
    // Until the poller has looked at the clock `n` more times (it looks every couple of milliseconds of
    // real time on a manual clock): everything before the call is seen by then.
    void looks(uint64_t n) {
        const uint64_t from = machine->pollerCounts().looks;
        ASSERT_TRUE(eventually([&] { return machine->pollerCounts().looks >= from + n; }));
    }
    uint64_t handedOver() { return machine->card(0).repliesFilled(); }

    std::shared_ptr<TimedFirmware> timed;
};

// The poller sleeps until the card is due: the self-test's end, then the firmware's time once the host
// handed the window over; not a round in between, and nothing early.
TEST_F(Poller, ServesTheCardWhenDueAndSleepsBetween) {
    start(100);
    const uint64_t t0 = plat::tickCount64();
    EXPECT_EQ(machine->nextDue(), t0 + 100);
    looks(2);
    const uint64_t rounds = machine->pollerCounts().rounds;
    (*clock).advance(99);
    looks(3);
    EXPECT_FALSE(ready());
    EXPECT_EQ(machine->pollerCounts().rounds, rounds) << "no round while nothing is due";
    (*clock).advance(1);
    ASSERT_TRUE(eventually([&] { return ready(); }));

    setBits(card::kWrite);
    setBits(card::kEnable);
    EXPECT_EQ(machine->nextDue(), sim::CardFirmware::kNever);
    timed->due = t0 + 150;
    machine->card(0).service();  // whoever changed the firmware says so
    EXPECT_EQ(machine->nextDue(), t0 + 150);
    (*clock).advance(49);
    looks(3);
    EXPECT_EQ(handedOver(), 0u);
    (*clock).advance(1);
    EXPECT_TRUE(eventually([&] { return handedOver() == 1; }));
    EXPECT_EQ(window[0], 0xA5);
}

// The firmware's work moves earlier behind the sleeping poller's back; each way a card is touched
// from outside wakes it to look again, and without any the work waits.
TEST_F(Poller, WakesWhenACardIsTouchedFromOutside) {
    struct Case {
        const char* name;
        std::function<void(sim::Machine&)> touch;
    };
    const std::vector<Case> cases = {
        {"a service() after an outside change", [](sim::Machine& m) { m.card(0).service(); }},
        {"a write to the card's ports", [](sim::Machine& m) { m.ports().outb(0x220 + 1, 0); }},
        {"a control byte read on the access path",
         [](sim::Machine& m) { (void)m.memory().read8(kWindow + card::kControlOffset); }},
        {"wake() after a write through a mapping", [](sim::Machine& m) { m.wake(); }},
        {"nothing", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(0);
        ASSERT_TRUE(eventually([&] { return ready(); }));
        setBits(card::kWrite);
        setBits(card::kEnable);
        looks(2);
        timed->due = plat::tickCount64() + 5;
        if (c.touch) c.touch(*machine);
        (*clock).advance(5);
        if (c.touch) {
            EXPECT_TRUE(eventually([&] { return handedOver() == 1; }));
        } else {
            looks(3);
            EXPECT_EQ(handedOver(), 0u);
        }
        machine.reset();
    }
}

// A firmware that has an answer when asked and, apart from it, news it hands over unasked.
class NewsFirmware : public sim::CardFirmware {
  public:
    bool answer = false;
    bool news = false;
    void takeImage(std::span<const uint8_t>) override {}
    bool replyReady() override { return answer; }
    bool handsOverUnasked() override { return news; }
    void fillReply(std::span<uint8_t> window) override { window[0] = 0x5A; }
};

// Who decides a hand-over: the answer when the host asked, the firmware's news when it did not; never
// without enable, never twice.
TEST_F(HandOver, UnaskedHandOverNeedsEnableAndNews) {
    struct Case {
        uint8_t control;  // request, enable and ready as the host and the card left them
        bool answer;
        bool news;
        bool handedOver;
    };
    const Case cases[] = {
        {card::kEnable, false, true, true},
        {card::kEnable, true, false, false},
        {card::kRequest | card::kEnable, true, false, true},
        {card::kRequest | card::kEnable, false, true, false},
        {card::kRequest, true, true, false},
        {0, false, true, false},
        {card::kEnable | card::kReady, true, true, false},
    };
    build(0);
    auto news = std::make_shared<NewsFirmware>();
    machine->card(0).setFirmware(news);
    machine->poll();  // the power-on self-test ends
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.control));
        news->answer = c.answer;
        news->news = c.news;
        window[0] = 0;
        *ctrl = c.control;
        const uint64_t edges = machine->interrupts().line(kIrq)->edgesRaised();
        machine->poll();
        EXPECT_EQ(window[0] == 0x5A, c.handedOver);
        EXPECT_EQ(machine->interrupts().line(kIrq)->edgesRaised() - edges, c.handedOver ? 1u : 0u);
        EXPECT_EQ(machine->interrupts().deliverPending(), c.handedOver ? 1u : 0u);
    }
}

// The card raises its line while the host sets the request bit inside a synchronised routine that
// holds the interrupt's lock; the interrupt service takes the same lock once the routine is done.
TEST_F(HandOver, InterruptRaisedInsideTheSynchronisedRoutineIsServedAfterIt) {
    build(0, false, sim::InterruptController::Delivery::Thread);
    machine->interrupts().line(kIrq)->disconnect();
    std::mutex interruptLock;
    std::atomic<int> served{0};
    ASSERT_TRUE(machine->interrupts().line(kIrq)->connect([&] {
        std::lock_guard lock(interruptLock);
        if ((*ctrl & 0x0C) == 0x0C) *ctrl &= static_cast<uint8_t>(~0x09);
        ++served;
    }));
    setBits(card::kWrite | card::kEnable);
    firmware->queueReply({7});
    {
        std::lock_guard lock(interruptLock);
        setBits(card::kRequest);
        EXPECT_TRUE(ready());
        EXPECT_EQ(served.load(), 0);
    }
    ASSERT_TRUE(machine->interrupts().waitIdle(10'000));
    EXPECT_EQ(served.load(), 1);
    EXPECT_EQ(*ctrl & 0x0F, card::kReady);
}

}  // namespace
