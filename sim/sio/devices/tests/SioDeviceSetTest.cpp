// The devices of a terminal over their real link devices: what a hand from outside makes the link
// carry, in which order, when the keyboard was or was not asked who it is, across the host's reset and
// a power cycle; and the hands that find no device of their kind.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "contracts/SioDeviceProtocol.h"
#include "sim/sio/LinkControlBytes.h"
#include "sim/sio/devices/SioDeviceSet.h"

namespace {

using namespace sim::sio;
using Messages = std::vector<std::vector<uint8_t>>;
using Outcome = SioChange::Outcome;
using Miss = SioDeviceSet::HandResult::Miss;

// The port and link addresses the devices are added at, all on card 0 unless a case says
// otherwise.
constexpr uint8_t kPort = 0x11;
constexpr uint8_t kKeyboard = 0x10;
constexpr uint8_t kPrinter = 0x35;
constexpr uint8_t kDrawer = 0x54;
// Matches kKeyboardIdentity's model 0x41 and level 0x10 in SioIdentities.h, behind the identity
// message byte.
const std::vector<uint8_t> kKeyboardIdentity = {siodev::kIdentity, siodev::kTypeKeyboard, 0x41, 0x10};

// The host's side of one link, its frames straight to the device.
class LinkHost {
  public:
    explicit LinkHost(std::shared_ptr<LinkDevice> device) : device_(std::move(device)) {}

    // Every frame goes straight to the device's receive() at the fixed time kNow, addressed with
    // the device's own port and address.
    void frame(uint8_t control, const std::vector<uint8_t>& data = {}) {
        device_->receive(LinkFrame::make(device_->port(), device_->address(), control, data), kNow);
    }
    // SNRM or the power-on reset, answered with UA: both sides start at 0.
    bool reset(bool powerOn) {
        // The power-on reset carries 00 40 as data and SNRM carries none; success means the
        // device's next frame is UA.
        if (powerOn) {
            frame(kCtlPowerOnReset, {0x00, 0x40});
        } else {
            frame(kCtlSnrm);
        }
        ns_ = nr_ = 0;
        const auto f = device_->poll(kNow);
        return f && f->control == kCtlUa;
    }
    void send(const std::vector<uint8_t>& message) {
        frame(informationControl(ns_, nr_), message);
        // The send number counts modulo 8: after 7 the next frame is numbered 0.
        ns_ = (ns_ + 1) & 7;
    }
    // What the device has to say now, each message acknowledged.
    Messages drain() {
        Messages got;
        // Stops at the first poll that returns no frame or a frame without information; each
        // information frame is acknowledged with RR naming the next number expected, so a frame
        // numbered 3 is answered with 4.
        while (auto f = device_->poll(kNow)) {
            if (!isInformation(f->control)) break;
            got.push_back(f->data);
            nr_ = (sendNumber(f->control) + 1) & 7;
            frame(receiveReadyControl(nr_));
        }
        return got;
    }

  private:
    static constexpr uint64_t kNow = 10'000;
    std::shared_ptr<LinkDevice> device_;
    uint8_t ns_ = 0;
    uint8_t nr_ = 0;
};

std::vector<uint8_t> key(uint8_t k, uint8_t shift = 0) {
    return {siodev::kKey, k, shift};
}

class SioDeviceSetTest : public ::testing::Test {
  protected:
    SioDeviceSetTest() {
        // Counts the service calls for card 0, so each test can check when a hand makes the set
        // service the card.
        set_.setService(0, [this] { ++serviced_; });
        keyboard_ = std::make_unique<LinkHost>(set_.add(0, kPort, kKeyboard, SioDeviceModel::Keyboard));
    }

    Outcome press(uint8_t k, uint8_t shift = 0) {
        const auto r = set_.pressKey(0, kPort, kKeyboard, k, shift);
        // A hand that finds no keyboard fails the test here, and its outcome is still returned.
        EXPECT_EQ(r.miss, Miss::None);
        return r.outcome;
    }

    SioDeviceSet set_;
    std::atomic<int> serviced_{0};
    std::unique_ptr<LinkHost> keyboard_;
};

TEST_F(SioDeviceSetTest, KeysBeforeTheIdentityWaitAndFollowItInOrder) {
    // Nothing has asked who the keyboard is yet, so each key waits.
    EXPECT_EQ(press(1), Outcome::Kept);
    EXPECT_EQ(press(2, 1), Outcome::Kept);
    EXPECT_EQ(press(3, 2), Outcome::Kept);
    EXPECT_TRUE(keyboard_->drain().empty()) << "nothing of its own before it was asked";
    keyboard_->send({siodev::kIdentify});
    // The identity comes first, then the three keys in the order pressed, with their shift bits.
    EXPECT_EQ(keyboard_->drain(), (Messages{kKeyboardIdentity, key(1), key(2, 1), key(3, 2)}));
    EXPECT_EQ(press(4, 3), Outcome::Sent);
    EXPECT_EQ(keyboard_->drain(), (Messages{key(4, 3)}));
    // Four accepted presses, three kept and one sent, give four service calls.
    EXPECT_EQ(serviced_, 4) << "the card is serviced after every hand";

    EXPECT_EQ(set_.pressKey(0, kPort, kKeyboard, 0, 0).outcome, Outcome::Refused);
    EXPECT_EQ(serviced_, 4) << "nor after a refused one";
}

TEST_F(SioDeviceSetTest, AFullBufferLosesItsOldestKeys) {
    for (size_t i = 1; i <= siodev::kKeyboardBuffer; ++i)
        ASSERT_EQ(press(static_cast<uint8_t>(i)), Outcome::Kept);
    // Each further key pushes out the oldest: 200 removes key 1 and 201 removes key 2.
    EXPECT_EQ(press(200), Outcome::KeptDropped);
    EXPECT_EQ(press(201), Outcome::KeptDropped);
    const auto state = set_.keyboard(0, kPort, kKeyboard)->state();
    EXPECT_EQ(state.waiting, siodev::kKeyboardBuffer);
    EXPECT_EQ(state.dropped, 2u);
    // pressed counts every accepted key, dropped ones included.
    EXPECT_EQ(state.pressed, siodev::kKeyboardBuffer + 2);

    keyboard_->send({siodev::kIdentify});
    const Messages got = keyboard_->drain();
    // One identity plus a full buffer.
    ASSERT_EQ(got.size(), 1 + siodev::kKeyboardBuffer);
    EXPECT_EQ(got[1], key(3)) << "keys 1 and 2 were pushed out";
    EXPECT_EQ(got.back(), key(201));
}

// The host's reset forgets the identity, not the keys waiting; a power cycle loses them.
TEST_F(SioDeviceSetTest, HostResetKeepsWaitingKeysPowerCycleLosesThem) {
    keyboard_->send({siodev::kIdentify});
    keyboard_->drain();
    // The power-on reset drops the identification, so key 7, pressed after it, waits instead of
    // going out.
    ASSERT_TRUE(keyboard_->reset(/*powerOn=*/true));
    EXPECT_EQ(press(7), Outcome::Kept) << "asked nothing since the reset";
    EXPECT_TRUE(keyboard_->drain().empty());
    // A second reset still leaves key 7 waiting.
    ASSERT_TRUE(keyboard_->reset(/*powerOn=*/true));
    EXPECT_EQ(set_.keyboard(0, kPort, kKeyboard)->state().waiting, 1u);
    keyboard_->send({siodev::kIdentify});
    EXPECT_EQ(keyboard_->drain(), (Messages{kKeyboardIdentity, key(7)}));

    ASSERT_TRUE(keyboard_->reset(/*powerOn=*/true));
    EXPECT_EQ(press(8), Outcome::Kept);
    // The power cycle empties the buffer, so after the SNRM below only the identity comes and key
    // 8 is gone.
    ASSERT_TRUE(set_.powerCycle(0, kPort, kKeyboard));
    EXPECT_FALSE(set_.link(0, kPort, kKeyboard)->connected()) << "back disconnected";
    ASSERT_TRUE(keyboard_->reset(/*powerOn=*/false));
    keyboard_->send({siodev::kIdentify});
    EXPECT_EQ(keyboard_->drain(), (Messages{kKeyboardIdentity}));
}

// Keys the keyboard sent but the host never acknowledged are not lost to the host's reset: they wait
// again, ahead of a key pressed after it, and follow the next identity in order.
TEST_F(SioDeviceSetTest, HostResetGivesUnacknowledgedKeysBackToTheKeyboard) {
    keyboard_->send({siodev::kIdentify});
    ASSERT_EQ(keyboard_->drain().size(), 1u);
    for (uint8_t k : {1, 2, 3}) ASSERT_EQ(press(k), Outcome::Sent);
    auto link = set_.link(0, kPort, kKeyboard);
    // Polling the link directly takes key 1 off without the host acknowledging it.
    ASSERT_TRUE(link->poll(10'000)) << "key 1 in flight, keys 2 and 3 queued";
    ASSERT_TRUE(keyboard_->reset(/*powerOn=*/true));
    EXPECT_EQ(link->queuedMessages(), 0u) << "the link starts over empty";
    EXPECT_EQ(press(4), Outcome::Kept);
    // Three keys given back plus key 4.
    EXPECT_EQ(set_.keyboard(0, kPort, kKeyboard)->state().waiting, 4u);
    keyboard_->send({siodev::kIdentify});
    EXPECT_EQ(keyboard_->drain(), (Messages{kKeyboardIdentity, key(1), key(2), key(3), key(4)}));

    // An SNRM keeps the link's own queue: nothing comes twice.
    for (uint8_t k : {5, 6}) ASSERT_EQ(press(k), Outcome::Sent);
    ASSERT_TRUE(keyboard_->reset(/*powerOn=*/false));
    EXPECT_EQ(keyboard_->drain(), (Messages{key(5), key(6)}));
}

// A hand from another thread while the link runs: every key arrives once and in order.
TEST_F(SioDeviceSetTest, KeysPressedWhileTheLinkRunsArriveOnceInOrder) {
    keyboard_->send({siodev::kIdentify});
    ASSERT_EQ(keyboard_->drain().size(), 1u);
    constexpr int kKeys = 300;
    std::atomic<bool> done{false};
    std::thread hands([&] {
        for (int i = 0; i < kKeys; ++i)
            set_.pressKey(0, kPort, kKeyboard, static_cast<uint8_t>(i % 255 + 1), 0);
        done = true;
    });
    Messages got;
    // Drains while the other thread presses; a lost, repeated or reordered key fails the checks
    // below.
    while (!done) {
        for (auto& m : keyboard_->drain()) got.push_back(std::move(m));
        (void)set_.report(0, kPort, kKeyboard);  // a reader beside both
    }
    hands.join();
    // Keys pressed after the loop's last drain are collected here.
    for (auto& m : keyboard_->drain()) got.push_back(std::move(m));
    ASSERT_EQ(got.size(), static_cast<size_t>(kKeys));
    for (int i = 0; i < kKeys; ++i) ASSERT_EQ(got[i], key(static_cast<uint8_t>(i % 255 + 1))) << "key " << i;
}

TEST_F(SioDeviceSetTest, PrinterAndDrawerSpeakThroughTheirLinks) {
    LinkHost printer(set_.add(0, kPort, kPrinter, SioDeviceModel::Printer));
    LinkHost drawer(set_.add(0, kPort, kDrawer, SioDeviceModel::Drawer));
    printer.send({siodev::kIdentify});
    drawer.send({siodev::kIdentify});
    drawer.send({siodev::kOpenDrawer});
    // The drains take the identities and whatever the open made the drawer say, so the checks
    // below see only what the hands cause.
    printer.drain();
    drawer.drain();

    EXPECT_EQ(set_.setPrinterFlags(0, kPort, kPrinter, siodev::kPaperOut).outcome, Outcome::Sent);
    EXPECT_EQ(printer.drain(), (Messages{{siodev::kPrinterStatus, siodev::kPaperOut}}));
    EXPECT_EQ(set_.closeDrawer(0, kPort, kDrawer).outcome, Outcome::Sent);
    EXPECT_EQ(drawer.drain(), (Messages{{siodev::kDrawerStatus, siodev::kDrawerClosed}}));
    // Closing a closed drawer changes nothing and sends nothing.
    EXPECT_EQ(set_.closeDrawer(0, kPort, kDrawer).outcome, Outcome::Unchanged);
    EXPECT_TRUE(drawer.drain().empty());

    const auto report = set_.report(0, kPort, kDrawer);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->model, SioDeviceModel::Drawer);
    EXPECT_TRUE(report->device.identified);
    EXPECT_EQ(report->drawer.opens, 1u);
    EXPECT_FALSE(report->drawer.open);
    // Two information frames came from the host: the identify and the open.
    EXPECT_EQ(report->link.inSequence, 2u);
    EXPECT_EQ(report->link.dataSent, 3u) << "identity, open, closed by hand";
}

TEST_F(SioDeviceSetTest, HandsFindOnlyADeviceOfTheirKind) {
    set_.add(0, kPort, 0x20, SioDeviceModel::Echo);
    set_.add(1, 0x22, kPrinter, SioDeviceModel::Printer);
    struct Case {
        const char* what;
        SioDeviceSet::HandResult result;
        Miss miss;
    };
    // The hands run while the array is built, in order, and each case keeps what the set found.
    const Case cases[] = {
        {"key on another card", set_.pressKey(1, kPort, kKeyboard, 1, 0), Miss::NoDevice},
        {"key on another port", set_.pressKey(0, 0x22, kKeyboard, 1, 0), Miss::NoDevice},
        {"key on a recorder", set_.pressKey(0, kPort, 0x20, 1, 0), Miss::WrongModel},
        {"drawer that is a keyboard", set_.closeDrawer(0, kPort, kKeyboard), Miss::WrongModel},
        {"flags of a keyboard", set_.setPrinterFlags(0, kPort, kKeyboard, 1), Miss::WrongModel},
        {"flags of the other card's printer", set_.setPrinterFlags(1, 0x22, kPrinter, 1), Miss::None},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result.miss, c.miss) << c.what;
    EXPECT_EQ(serviced_, 0) << "card 1 has no service set; card 0 saw no change";
    EXPECT_TRUE(set_.recording(0, kPort, 0x20));
    // The 0x20 device is present as a recorder, so it is no keyboard.
    EXPECT_FALSE(set_.keyboard(0, kPort, 0x20));
    // Nothing was added at 0x21.
    EXPECT_FALSE(set_.report(0, kPort, 0x21));

    // After clear() no device or link is found.
    set_.clear();
    EXPECT_EQ(set_.pressKey(0, kPort, kKeyboard, 1, 0).miss, Miss::NoDevice);
    EXPECT_FALSE(set_.link(0, kPort, kKeyboard));
}

}  // namespace
