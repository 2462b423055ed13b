// The SIO path in one process: the simulated terminal's card runs the SIO firmware with an echoing
// device at (0x11, 0x20), reached through the communication driver on the kernel layer; the slot the
// server would make for it is served one pass at a time on the stepped clock. The adapter manager
// comes from the card's adapter library and starts the card; the sniffer stands in for one address
// after another until the device answers; the identification object from the device table's library
// takes the link and hands it to the display class, which comes online; the sniffer then finishes its
// sweeps, and at the end the manager stops the card.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/requests/PosStatus.h"
#include "core/resources/ObjectSupport.h"
#include "core/sio/Oracle.h"
#include "core/sio/SIOAM.h"
#include "core/sio/SioSlot.h"
#include "core/sio/SioSniffer.h"
#include "core/tests/DeviceFakes.h"
#include "core/tests/EventRecorder.h"
#include "core/tests/SioPathDevices.h"
#include "core/tests/SioPathFixture.h"
#include "sim/kivsim/TerminalHost.h"
#include "sim/kivsim/tests/SioTestTerminal.h"

namespace {

constexpr uint8_t kSlot = 1;
constexpr uint16_t kAdapterId = 0xFFE2;
constexpr uint8_t kPort = 0x11;
constexpr uint8_t kAddress = 0x20;

const std::string kTerminal = kivsimtest::sioTerminal(
    "card1.sioSelfTestMs: 100\n"
    "card1.port11.addr20: echo\n");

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

class SioPathTest : public siopath::SioPathFixture {
  protected:
    void SetUp() override {
        root_.install(VESK_SIOPATH_TEST_PLUGIN, "kiva7330");
        root_.alias("kiva7330", "kivdanum");
        StartTerminal(kTerminal, std::make_unique<PathSlot>());
    }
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
