// The SIO devices' life on the link, in one process with the shipped libraries: the simulated terminal's
// card with a POS keyboard at 0x10 and a printer at 0x35 on port 0x11, the slot the server would make
// for it served one pass at a time on the stepped clock. The sniffer finds both, and the device table's
// classes take them online; then the keyboard loses its power, is unplugged for a moment, or is gone
// long enough for the host's link timers to give it up, and each time it comes back exactly once,
// still one device at its address, while the printer beside it stays online throughout.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/objects/PDEV.h"
#include "core/objects/VDEV.h"
#include "core/requests/AppMessage.h"
#include "core/requests/PosStatus.h"
#include "core/resources/ObjectSupport.h"
#include "core/sio/Oracle.h"
#include "core/sio/SIODEVICE.h"
#include "core/sio/SioLinkControl.h"
#include "core/sio/SioSlot.h"
#include "core/tests/DeviceFakes.h"
#include "core/tests/EventRecorder.h"
#include "core/tests/SioPathFixture.h"
#include "core/tests/SlotTestSupport.h"
#include "plugins/sio/SioClasses.h"
#include "sim/kivsim/TerminalHost.h"
#include "sim/kivsim/tests/SioTestTerminal.h"

namespace {

using devtest::PostedMessage;

constexpr uint16_t kAdapterId = 0xFFE2;
constexpr uint8_t kPort = 0x11;
constexpr uint8_t kKeyboard = 0x10;
constexpr uint8_t kPrinter = 0x35;
constexpr size_t kCard = 0;
// The handle of the application's keyboard device.
constexpr int kHandle = 7;

const std::string kTerminal = kivsimtest::sioTerminal(
    "card1.sioSelfTestMs: 100\n"
    "card1.port11.addr10: keyboard\n"
    "card1.port11.addr35: printer\n");

// The libraries of the card and the devices, as the build made them, and the names the tables
// give them.
struct Library {
    const char* module;
    const char* name;
};
const Library kLibraries[] = {
    {VESK_KIVA7330, "kiva7330"}, {VESK_KIVK50, "kivk50"}, {VESK_KIVKBD, "kivkbd"},
    {VESK_KIVDANUM, "kivdanum"}, {VESK_KIVP73, "kivp73"}, {VESK_KIVTILL, "kivtill"},
};

// One online or offline notice, as every client gets it.
struct StateChange {
    bool online;
    uint8_t address;
    uint8_t type;
    friend bool operator==(const StateChange&, const StateChange&) = default;
};

void PrintTo(const StateChange& c, std::ostream* os) {
    *os << (c.online ? "online" : "offline") << " at 0x" << std::hex << int(c.address) << " type " << std::dec
        << int(c.type);
}

const StateChange kKeyboardOnline{true, kKeyboard, siodev::kTypeKeyboard};
const StateChange kKeyboardOffline{false, kKeyboard, siodev::kTypeKeyboard};
const StateChange kPrinterOnline{true, kPrinter, siodev::kTypePrinter};

class SioLifecycleTest : public siopath::SioPathFixture {
  protected:
    void SetUp() override {
        // The system loads each library once for the program, by name: the first test's copies
        // serve the later tests too.
        for (const Library& library : kLibraries) root_.install(library.module, library.name);
        StartTerminal(kTerminal, std::make_unique<SioSlot>(static_cast<short>(kAdapterId), kSlot));
    }

    void TearDown() override {
        devtest::releaseAndCloseAll(vdevs_);
        SioPathFixture::TearDown();
    }

    // Sorts the client messages posted since the last look into the state notices and the keys,
    // both kept from the start of the test.
    void Collect() {
        for (const PostedMessage& m : posted_.take()) {
            if (m.msg == POSM_SYS_DEVICE_ONLINE || m.msg == POSM_SYS_DEVICE_OFFLINE) {
                EXPECT_EQ(m.mp1 >> 16, uint32_t{kSlot} << 8 | kPort) << "slot and port of the notice";
                changes_.push_back({m.msg == POSM_SYS_DEVICE_ONLINE, static_cast<uint8_t>(m.mp1 >> 8),
                                    static_cast<uint8_t>(m.mp1)});
            } else if (m.msg == POSM_KBD_WM_CHAR) {
                keys_.push_back(m);
            }
        }
    }
    // The state notices of the device at `address` from the `from`th notice on.
    std::vector<StateChange> ChangesOf(uint8_t address, size_t from = 0) {
        Collect();
        std::vector<StateChange> found;
        for (size_t i = from; i < changes_.size(); ++i)
            if (changes_[i].address == address) found.push_back(changes_[i]);
        return found;
    }
    // Where the notices stand now.
    size_t Mark() {
        Collect();
        return changes_.size();
    }

    bool Online(uint8_t address) {
        PDEV* pdev = At(kPort, address);
        return pdev != nullptr && pdev->Confirmed(address);
    }
    // How many objects the slot's list holds at the address.
    int PdevsAt(uint8_t address) {
        int found = 0;
        for (PDEV* pdev : slottest::listOf(*slot_))
            found += pdev->deviceId == DeviceID{kSlot, kPort, address} ? 1 : 0;
        return found;
    }
    sim::sio::SioDeviceSet& Devices() { return *host_->sioDevices(); }
    sim::sio::LinkDevice::Counters LinkOf(uint8_t address) {
        const auto report = Devices().report(kCard, kPort, address);
        return report ? report->link : sim::sio::LinkDevice::Counters{};
    }

    // The sniffer finds both devices and the table's classes bring them online; the printer's
    // identification object is gone once the adapter deleted it.
    void BringBothOnline() {
        ASSERT_TRUE(PassUntil(
            [&] {
                PDEV* printer = At(kPort, kPrinter);
                return Online(kKeyboard) && printer != nullptr &&
                       printer->vdevClassId == sioplug::kPrinterVdevClass && Online(kPrinter) &&
                       card_->readyPdevs.count() == 0;
            },
            3000))
            << "the sniffer stands at " << std::hex << int(sniffer_->deviceId.port) << "."
            << int(sniffer_->deviceId.address);
        keyboard_ = dynamic_cast<SIODEVICE*>(At(kPort, kKeyboard));
        ASSERT_NE(keyboard_, nullptr);
    }

    // An application's device on the keyboard, acquired: the keys are its.
    VDEV* AcquireKeyboard() {
        uint8_t type = 0;
        int32_t vdevClass = 0;
        EXPECT_EQ(keyboard_->GetVdevInfo(kKeyboard, type, vdevClass), 0);
        std::unique_ptr<VDEV> made;
        EXPECT_EQ(MakeVdevByClass(static_cast<unsigned short>(vdevClass), DeviceID{kSlot, kPort, kKeyboard},
                                  kHandle, made),
                  0);
        if (!made) return nullptr;
        EXPECT_EQ(made->Open("app.dev", "PosDevice", {}), 0);
        EXPECT_EQ(devtest::acquire(*made), 0);
        vdevs_.push_back(std::move(made));
        return vdevs_.back().get();
    }

    // A key pressed on the simulated keyboard reaches the application that holds it, once.
    void KeyReaches(const VDEV& holder, uint8_t key, uint8_t shift) {
        const size_t before = keys_.size();
        const auto hand = Devices().pressKey(kCard, kPort, kKeyboard, key, shift);
        ASSERT_EQ(hand.miss, sim::sio::SioDeviceSet::HandResult::Miss::None);
        EXPECT_EQ(hand.outcome, sim::sio::SioChange::Outcome::Sent) << "the keyboard knows the host";
        ASSERT_TRUE(PassUntil(
            [&] {
                Collect();
                return keys_.size() > before;
            },
            50))
            << "key " << int(key);
        PassFor(500);
        Collect();
        ASSERT_EQ(keys_.size(), before + 1) << "key " << int(key);
        EXPECT_EQ(keys_.back(), (PostedMessage{&holder.queueInfo, POSM_KBD_WM_CHAR,
                                               uint32_t{key} << 16 | kHandle, uint32_t{key} | shift << 8}));
    }

    // After a disturbance marked at `from`: the keyboard went offline and came back online exactly
    // once, still the one object at its address, and the printer never noticed.
    void KeyboardCameBackOnce(size_t from) {
        EXPECT_EQ(ChangesOf(kKeyboard, from), (std::vector<StateChange>{kKeyboardOffline, kKeyboardOnline}));
        EXPECT_TRUE(Online(kKeyboard));
        EXPECT_EQ(At(kPort, kKeyboard), keyboard_) << "the same object serves the keyboard";
        EXPECT_EQ(PdevsAt(kKeyboard), 1);
        EXPECT_TRUE(ChangesOf(kPrinter, from).empty());
        EXPECT_TRUE(Online(kPrinter));
    }

    SIODEVICE* keyboard_ = nullptr;
    std::vector<StateChange> changes_;
    std::vector<PostedMessage> keys_;
    std::vector<std::unique_ptr<VDEV>> vdevs_;
};

TEST_F(SioLifecycleTest, SnifferFindsKeyboardAndPrinterAndTheirClassesComeOnlineOnce) {
    EventRecorder events;
    BringBothOnline();
    ASSERT_FALSE(HasFatalFailure());

    // The keyboard's identification class serves the keyboard itself.
    EXPECT_EQ(keyboard_->ShortName(), "SIOKBD  ");
    EXPECT_NE(dynamic_cast<Oracle*>(keyboard_), nullptr);
    EXPECT_EQ(keyboard_->deviceType, siodev::kTypeKeyboard);
    EXPECT_EQ(keyboard_->vdevClassId, sioplug::kKeyboardVdevClass);
    // The printer's identification object gave its place to the printer class.
    PDEV* printer = At(kPort, kPrinter);
    EXPECT_EQ(printer->ShortName(), "SIOPRINT");
    EXPECT_EQ(dynamic_cast<Oracle*>(printer), nullptr);
    EXPECT_EQ(printer->deviceType, siodev::kTypePrinter);

    // The sniffer sweeps on to its rest without finding either again; each device was asked who it
    // is on one reset of its link.
    ASSERT_TRUE(PassUntil([&] { return sniffer_->idle == 1; }, 3000));
    for (const uint8_t address : {kKeyboard, kPrinter}) {
        SCOPED_TRACE(int(address));
        const auto report = Devices().report(kCard, kPort, address);
        ASSERT_TRUE(report);
        EXPECT_TRUE(report->connected);
        EXPECT_EQ(report->link.snrms, 1u);
        EXPECT_EQ(report->link.powerOnResets, 0u);
        EXPECT_EQ(report->link.hostFaults + report->link.rejects, 0u);
        EXPECT_EQ(PdevsAt(address), 1);
    }
    EXPECT_EQ(ChangesOf(kKeyboard), std::vector<StateChange>{kKeyboardOnline});
    EXPECT_EQ(ChangesOf(kPrinter), std::vector<StateChange>{kPrinterOnline});

    std::string logged;
    for (const RecordedEvent& e : events.events())
        logged += std::to_string(e.eventId) + "/" + std::to_string(e.major) + " ";
    EXPECT_EQ(logged, "") << "nothing went wrong on the way";
}

TEST_F(SioLifecycleTest, PowerCycledKeyboardComesBackOnceAndItsKeysFlowAgain) {
    BringBothOnline();
    ASSERT_FALSE(HasFatalFailure());
    const VDEV* holder = AcquireKeyboard();
    ASSERT_NE(holder, nullptr);
    KeyReaches(*holder, 0x23, 1);
    ASSERT_FALSE(HasFatalFailure());

    const size_t from = Mark();
    ASSERT_TRUE(Devices().powerCycle(kCard, kPort, kKeyboard));
    ASSERT_TRUE(PassUntil([&] { return ChangesOf(kKeyboard, from).size() >= 2; }, 200));
    PassFor(siolink::kResetAnswerMs);  // and nothing more comes of it
    KeyboardCameBackOnce(from);
    EXPECT_EQ(LinkOf(kKeyboard).powerCycles, 1u);

    // The application still holds the keyboard: the next keys are its, in order.
    KeyReaches(*holder, 0x41, 0);
    KeyReaches(*holder, 0xFE, 2);
}

// Unplugged for fewer lost polls than make the host give the device up, then plugged in again: the
// device comes back disconnected, says so at its next poll, and is reset and asked who it is.
TEST_F(SioLifecycleTest, KeyboardReplugQuicklyComesBackOnceAtTheSameObject) {
    BringBothOnline();
    ASSERT_FALSE(HasFatalFailure());
    const VDEV* holder = AcquireKeyboard();
    ASSERT_NE(holder, nullptr);
    PassFor(siolink::kIdleCheckMs);  // the link has been quiet long enough to be checked

    const size_t from = Mark();
    const auto link = Devices().link(kCard, kPort, kKeyboard);
    ASSERT_NE(link, nullptr);
    link->unplug();
    ASSERT_TRUE(PassUntil([&] { return keyboard_->missCount >= siolink::kMissLimit / 2; }, 50));
    EXPECT_TRUE(Online(kKeyboard)) << "the host has not noticed yet";
    EXPECT_EQ(keyboard_->linkState, SIODEVICE::kConnected);
    link->replug();

    ASSERT_TRUE(PassUntil([&] { return ChangesOf(kKeyboard, from).size() >= 2; }, 200));
    PassFor(siolink::kResetAnswerMs);
    KeyboardCameBackOnce(from);
    EXPECT_EQ(keyboard_->GetPors(), 0) << "no reset of the host's timers was needed";
    KeyReaches(*holder, 0x31, 0);
}

// Unplugged for long: the host's link timers reset the quiet link, and then give the unanswered
// reset up: the device goes offline once, however long it stays away and however often the host
// resets it meanwhile. Plugged in again, it says it is disconnected at its next poll, is reset and
// asked who it is, and comes back online once.
TEST_F(SioLifecycleTest, KeyboardGoneLongGoesOfflineOnceAndComesBackWhenReplugged) {
    BringBothOnline();
    ASSERT_FALSE(HasFatalFailure());
    const VDEV* holder = AcquireKeyboard();
    ASSERT_NE(holder, nullptr);

    const size_t from = Mark();
    const uint64_t unplugged = (*clock_).monotonicMs();
    const auto link = Devices().link(kCard, kPort, kKeyboard);
    ASSERT_NE(link, nullptr);
    link->unplug();
    ASSERT_TRUE(PassUntil([&] { return !ChangesOf(kKeyboard, from).empty(); }, 2000));
    EXPECT_GE((*clock_).monotonicMs() - unplugged, uint64_t{siolink::kResetAnswerMs})
        << "the unanswered reset was waited for";
    EXPECT_FALSE(Online(kKeyboard));
    EXPECT_GE(keyboard_->GetPors(), 1);

    PassFor(3 * siolink::kResetAnswerMs);  // away for long: resets go on, unanswered
    EXPECT_EQ(ChangesOf(kKeyboard, from), std::vector<StateChange>{kKeyboardOffline});
    EXPECT_EQ(PdevsAt(kKeyboard), 1) << "the sniffer does not probe an address whose device is kept";

    link->replug();
    ASSERT_TRUE(PassUntil([&] { return Online(kKeyboard); }, 500));
    PassFor(siolink::kResetAnswerMs);
    KeyboardCameBackOnce(from);
    KeyReaches(*holder, 0x52, 1);
}

}  // namespace
