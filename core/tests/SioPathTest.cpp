// The SIO path in one process: the simulated terminal's card runs the SIO firmware with an echoing
// device at (0x11, 0x20), reached through the communication driver on the kernel layer; the slot the
// server would make for it is served one pass at a time on the stepped clock. The adapter manager
// comes from the card's adapter library and starts the card; the sniffer stands in for one address
// after another until the device answers; the identification object from the device table's library
// takes the link and hands it to the display class, which comes online; the sniffer then finishes its
// sweeps, and at the end the manager stops the card.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/COMD.h"
#include "core/ObjectSupport.h"
#include "core/Oracle.h"
#include "core/PosStatus.h"
#include "core/SIOAM.h"
#include "core/SioSlot.h"
#include "core/SioSniffer.h"
#include "core/tests/DeviceFakes.h"
#include "core/tests/EventRecorder.h"
#include "core/tests/SioPathDevices.h"
#include "core/tests/SlotTestSupport.h"
#include "platform/base/ManualClock.h"
#include "platform/registry/Registry.h"
#include "sim/kivsim/TerminalHost.h"
#include "sim/kivsim/tests/InProcessHost.h"
#include "sim/tests/TempDir.h"

namespace {

constexpr uint8_t kSlot = 1;
constexpr uint16_t kAdapterId = 0xFFE2;
constexpr uint8_t kPort = 0x11;
constexpr uint8_t kAddress = 0x20;
constexpr uint64_t kServiceWaitMs = 100;
constexpr uint64_t kResetStepMs = 500;

constexpr std::string_view kTerminal =
    "terminal.identifier: OPTION SELECT BUS\n"
    "terminal.optionSelectBus: true\n"
    "terminal.systemBoardId: 0xF803\n"
    "card1.kind: optionSelect\n"
    "card1.slot: 1\n"
    "card1.adapterId: 0xFFE2\n"
    "card1.window: 0xDC000\n"
    "card1.nvram: false\n"
    "card1.firmware: sio\n"
    "card1.sioSelfTestMs: 100\n"
    "card1.port11.addr20: echo\n"
    "planar.keyboard: none\n";

// The SIO slot as the subsystem object makes it, but for the display class: the device table names
// none for 0x20 besides the identification class, so that one is made straight from the registry.
class PathSlot : public SioSlot {
  public:
    PathSlot() : SioSlot(static_cast<short>(kAdapterId), kSlot) {}
    int CreatePdev(const DeviceID& id, int requestedClass, std::unique_ptr<PDEV>& out) override {
        if (requestedClass != siopath::kDisplayClass) return SioSlot::CreatePdev(id, requestedClass, out);
        return MakePdevByClass(siopath::kDisplayClass, id, out) == 0 ? POS_SUCCESS
                                                                     : POSERR_SYS_INTERNAL_ERROR;
    }
};

class SioPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        root_.install(VESK_SIOPATH_TEST_PLUGIN, "kiva7330");
        root_.alias("kiva7330", "kivdanum");
        plat::regSetStorePath(dir_.file("registry.dat"));
        std::string error;
        const auto description = kivsim::parseTerminalDescription(kTerminal, dir_.file(""), error);
        ASSERT_TRUE(description) << error;
        ASSERT_TRUE(host_.start(*description, false, error)) << error;
        firmware_ = host_->sioFirmware(0);
        ASSERT_TRUE(firmware_);
        ASSERT_TRUE(host_->machine().interrupts().waitIdle(10'000));

        auto made = std::make_unique<PathSlot>();
        slot_ = made.get();
        comd_.comd().slots[kSlot] = std::move(made);
        ASSERT_EQ(slot_->Init(), 0);
        card_ = dynamic_cast<SIOAM*>(slot_->adapter.get());
        ASSERT_NE(card_, nullptr) << "the adapter library's class";
        sniffer_ = dynamic_cast<SioSniffer*>(slottest::listOf(*slot_).back());
        ASSERT_NE(sniffer_, nullptr);
    }
    void TearDown() override {
        if (slot_ != nullptr) {
            EXPECT_EQ(slot_->Term(), 0);
        }
        comd_.comd().slots[kSlot].reset();  // the adapter's channels close before the driver goes
        host_.reset();
        plat::regSetStorePath({});
    }

    // One pass of the slot's service thread. The server runs one when the card raised its interrupt
    // (it handed the window back, asked or not) and otherwise every 100 ms; here the clock steps a
    // millisecond at a time, the card acting at each step, until either. The driver's card reset
    // waits on the clock in steps of 500 ms: the pass runs on a thread of its own, and each wait that
    // begins is stepped through.
    void Pass() {
        const uint64_t handOvers = firmware_->stats().handOvers;
        const uint64_t delays = host_->kernel().delaysBegun();
        auto pass = std::async(std::launch::async, [this] { return slot_->ServiceInterrupt(0); });
        for (uint64_t stepped = 0;
             pass.wait_for(std::chrono::microseconds(100)) != std::future_status::ready;) {
            if (host_->kernel().delaysBegun() > delays + stepped) {
                ++stepped;
                (*clock_).advance(kResetStepMs);
            }
        }
        pass.get();
        for (uint64_t waited = 0; waited < kServiceWaitMs && firmware_->stats().handOvers == handOvers;
             ++waited) {
            (*clock_).advance(1);
            host_->machine().poll();
            ASSERT_TRUE(host_->machine().interrupts().waitIdle(10'000));
        }
    }
    // Passes until `reached` holds, at most `limit` of them: whether it did.
    bool PassUntil(const std::function<bool()>& reached, int limit) {
        for (int n = 0; n < limit; ++n) {
            if (reached()) return true;
            Pass();
            if (HasFatalFailure()) return false;
        }
        return reached();
    }

    PDEV* At(uint8_t port, uint8_t address) {
        PDEV* found = nullptr;
        slot_->FindPdev({kSlot, port, address}, found);
        return found;
    }
    bool Polled(uint8_t port, uint8_t address) {
        for (const auto& [p, a] : firmware_->pollList()) {
            if (p == port && a == address) return true;
        }
        return false;
    }

    plat::ScopedManualClock clock_;
    simtest::TempDir dir_;
    slottest::ScratchRoot root_;
    kivsimtest::InProcessHost host_;
    std::shared_ptr<sim::sio::SioFirmware> firmware_;
    devtest::ScratchComd comd_;
    devtest::PostedMessages posted_;
    PathSlot* slot_ = nullptr;
    SIOAM* card_ = nullptr;
    SioSniffer* sniffer_ = nullptr;
};

TEST_F(SioPathTest, TheSnifferFindsTheDeviceAndItsClassTakesTheLinkOnline) {
    EventRecorder events;
    ASSERT_TRUE(PassUntil(
        [&] {
            return card_->runState == SIOAM::kStateRunning && (firmware_->mode() & 0x80) != 0 &&
                   firmware_->portConfigured(0x11) && firmware_->portConfigured(0x22);
        },
        100))
        << "run state " << card_->runState << ", card mode " << int(firmware_->mode());
    EXPECT_EQ(firmware_->stats().selfTests, 1u);
    EXPECT_EQ(card_->ecLevel, sim::sio::SioFirmware::Settings{}.ecLevel);

    ASSERT_TRUE(PassUntil(
        [&] {
            return sniffer_->deviceId == DeviceID{kSlot, kPort, kAddress} && Polled(kPort, kAddress);
        },
        2000))
        << "the sniffer stands at " << std::hex << int(sniffer_->deviceId.port) << "."
        << int(sniffer_->deviceId.address);

    ASSERT_TRUE(PassUntil([&] { return dynamic_cast<Oracle*>(At(kPort, kAddress)) != nullptr; }, 50))
        << "an identification object for the answering device";

    ASSERT_TRUE(PassUntil(
        [&] {
            PDEV* pdev = At(kPort, kAddress);
            return pdev != nullptr && pdev->deviceType == siopath::kDisplayType && pdev->Confirmed(kAddress);
        },
        200))
        << "the display class online";
    // The identification object is gone once the adapter deleted it; the display holds the link.
    ASSERT_TRUE(PassUntil([&] { return card_->readyPdevs.count() == 0; }, 10));
    auto* display = dynamic_cast<SIODEVICE*>(At(kPort, kAddress));
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(dynamic_cast<Oracle*>(display), nullptr);
    EXPECT_TRUE(display->TestFlags(STG::kFlagLinkUp));
    EXPECT_EQ(display->linkState, SIODEVICE::kConnected);

    // The idle device's answers stay on the card, so the passes without a frame go on: the sniffer
    // sweeps the rest of the addresses twice, rests, and its idle rate reaches the card.
    ASSERT_TRUE(PassUntil(
        [&] { return sniffer_->idle == 1 && firmware_->parameters()[2] == SioSniffer::kPollRateIdle; }, 3000))
        << "the sniffer stands at " << std::hex << int(sniffer_->deviceId.port) << "."
        << int(sniffer_->deviceId.address);
    EXPECT_TRUE(display->Confirmed(kAddress));
    EXPECT_EQ(display->linkState, SIODEVICE::kConnected);

    const std::vector<uint8_t> identify(siopath::kIdentifyRequest.begin(), siopath::kIdentifyRequest.end());
    const std::vector<uint8_t> status(siopath::kStatusRequest.begin(), siopath::kStatusRequest.end());
    EXPECT_EQ(host_->linkRecording(0, kPort, kAddress)->messages(),
              (std::vector<std::vector<uint8_t>>{identify, status}))
        << "each request reached the device once, in order";
    const auto device = firmware_->device(kPort, kAddress);
    ASSERT_TRUE(device);
    const auto counters = device->counters();
    EXPECT_EQ(counters.hostFaults, 0u);
    EXPECT_EQ(counters.rejects, 0u);
    EXPECT_EQ(counters.snrms, 1u) << "the identification object reset the link once";
    EXPECT_EQ(counters.powerOnResets, 0u);
    EXPECT_EQ(counters.resends + counters.hostRepeats, 0u) << "no frame went twice either way";

    const uint32_t online =
        uint32_t{kSlot} << 24 | uint32_t{kPort} << 16 | uint32_t{kAddress} << 8 | siopath::kDisplayType;
    int onlineMessages = 0;
    for (const devtest::PostedMessage& m : posted_.take()) {
        if (m.msg == POSM_SYS_DEVICE_ONLINE && m.mp1 == online) ++onlineMessages;
    }
    EXPECT_EQ(onlineMessages, 1);

    // At the server's end the manager stops: the card is configured out of polling, and the manager
    // has nothing more to do.
    slot_->StopAdapter();
    ASSERT_TRUE(PassUntil([&] { return card_->runState == SIOAM::kStateStopped; }, 50)) << card_->runState;
    EXPECT_EQ(firmware_->mode() & 0x80, 0) << "the card no longer polls";

    std::string logged;
    for (const RecordedEvent& e : events.events())
        logged += std::to_string(e.eventId) + "/" + std::to_string(e.major) + " ";
    EXPECT_EQ(logged, "") << "nothing went wrong on the way";
}

}  // namespace
