// The serial I/O card end to end: kivsim plays the default terminal, whose card runs the SIO firmware
// with a keyboard, a display, a printer and a cash drawer on its port 0x11; KIVCTRL finds them through
// the SIO slot, its sniffer and the plug-in libraries, and this process uses them through kivlib32,
// while it plays the hands at the terminal and reads back what the devices took through kivsim's
// control device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/ClientApiBinding.h"
#include "contracts/SioDeviceProtocol.h"
#include "core/requests/AppMessage.h"
#include "core/requests/QueueMsg.h"
#include "platform/base/InstallRoot.h"
#include "tests/support/ClientQueue.h"
#include "tests/support/SimulatedSystem.h"

namespace {

using namespace std::chrono_literals;
using vesktest::Child;
using vesktest::eventually;
using vesktest::SioPlace;

constexpr uint32_t kKeyMessage = 0x4202;
constexpr uint32_t kSlot = 1;
constexpr uint8_t kPort = 0x11;

struct SioDevice {
    const char* name;
    const char* deviceClass;
    uint8_t address;
    uint8_t type;
};
constexpr SioDevice kKeyboard{"SIOKEYS", "PosKeyboard", 0x10, siodev::kTypeKeyboard};
constexpr SioDevice kDisplay{"SIODISPLAY", "PosDisplay", 0x20, siodev::kTypeDisplay};
constexpr SioDevice kPrinter{"SIOPRINTER", "PosPrinter", 0x35, siodev::kTypePrinter};
constexpr SioDevice kDrawer{"SIODRAWER", "PosDrawer", 0x54, siodev::kTypeDrawer};

constexpr SioPlace placeOf(const SioDevice& device) {
    return {1, kPort, device.address};
}

class SioEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // The card's self-test as short as the firmware allows, so that the devices come online soon.
        std::string terminal = install_.readFile("bin/terminal.kiv");
        terminal += "card1.sioSelfTestMs: 100\n";
        install_.writeFile("bin/terminal.kiv", terminal);
        kivsim_ = vesktest::startKivsim(install_);
        ASSERT_TRUE(kivsim_.started()) << "kivsim did not start";
        server_ = vesktest::startServer(install_);
        ASSERT_TRUE(server_.started()) << "KIVCTRL did not start";
        plat::setInstallRoot(install_.root());
        PosArg args[] = {{"readTimeout", 100}};
        ASSERT_EQ(kivclient::posInitialize("SIOE2E", "sio.res", 0, 0, args, 1), 0) << errno;
        hands_.emplace();
        ASSERT_TRUE(hands_->ready());
    }

    void TearDown() override {
        kivclient::termClientApi();
        plat::setInstallRoot({});
        if (server_.started()) {
            EXPECT_TRUE(vesktest::stopServer(server_, 10s));
        }
    }

    template <class Accept>
    bool awaitMessage(Accept accept, std::chrono::milliseconds limit = 20s) {
        return vesktest::awaitQueueMessage(accept, limit);
    }

    // Waits until every one of `devices` said it is online (an application initialised before the
    // devices are found hears each come online).
    bool awaitOnline(std::vector<SioDevice> devices) {
        return awaitMessage([&](const QueueMsg& m) {
            if (m.msg != vesktest::kOnlineMessage) return false;
            std::erase_if(devices, [&](const SioDevice& d) {
                return m.mp1 == vesktest::onlineParam(kSlot, kPort, d.address, d.type);
            });
            return devices.empty();
        });
    }

    // Opens and acquires the device: its handle, or 0.
    int openAndAcquire(const SioDevice& device) {
        PosArg where[] = {{"slotNumber", kSlot}, {"portNumber", kPort}, {"deviceNumber", device.address}};
        const int handle = kivclient::posOpen(device.name, device.deviceClass, where, 3);
        if (handle <= 0) return 0;
        if (kivclient::posIOCtl(handle, POS_SYS_ACQUIRE_DEVICE, nullptr, 0) < 0) return 0;
        return handle;
    }

    vesktest::ScratchInstall install_{"KIVCTRL", "kivsim", "kivsimctl", "terminal.kiv"};
    Child kivsim_;
    Child server_;
    std::optional<vesktest::TerminalHands> hands_;  // once kivsim runs
};

TEST_F(SioEndToEnd, KeysArriveInOrderAndNoneIsLostOverALossyLink) {
    ASSERT_TRUE(awaitOnline({kKeyboard})) << "the SIO keyboard did not come online";
    const int handle = openAndAcquire(kKeyboard);
    ASSERT_GT(handle, 0) << errno;

    // From now on the keyboard's link loses and repeats the keyboard's frames and garbles some of the
    // host's acknowledgements: the link's sequence numbers, acknowledgements and resends must bring
    // every key once, in order.
    ASSERT_TRUE(hands_->setSioScript(
        placeOf(kKeyboard),
        {.loseAnswers = 4, .duplicateAnswers = 3, .corruptHostFrames = 3, .resendMs = 40}));
    std::vector<uint8_t> pressed;
    for (int i = 0; i < 40; ++i) {
        const auto key = static_cast<uint8_t>(0x20 + i);
        ASSERT_TRUE(hands_->pressSioKey(placeOf(kKeyboard), key, i % 3 == 0 ? 1 : 0));
        pressed.push_back(key);
    }
    std::vector<uint8_t> read;
    ASSERT_TRUE(awaitMessage([&](const QueueMsg& m) {
        if (m.msg != kKeyMessage) return false;
        EXPECT_EQ(m.mp1 & 0xFFFF, static_cast<uint32_t>(handle));
        EXPECT_EQ((m.mp1 >> 16) & 0xFF, m.mp2 & 0xFF);
        const auto key = static_cast<uint8_t>(m.mp2 & 0xFF);
        EXPECT_EQ((m.mp2 >> 8) & 0xFF, (key - 0x20) % 3 == 0 ? 1u : 0u) << "shift of key " << int(key);
        read.push_back(key);
        return read.size() == pressed.size();
    })) << read.size()
        << " of " << pressed.size() << " keys arrived";
    EXPECT_EQ(read, pressed);

    // The losses did happen (the link's counters on the keyboard's side).
    const auto report = hands_->querySioDevice(placeOf(kKeyboard));
    ASSERT_TRUE(report);
    EXPECT_GT(report->state.resends, 0u);
    EXPECT_GT(report->state.hostFaults, 0u);
    // No key comes twice, even though some went twice on the link.
    QueueMsg extra{};
    EXPECT_FALSE(awaitMessage([&](const QueueMsg& m) { return (extra = m).msg == kKeyMessage; }, 300ms))
        << "key " << (extra.mp2 & 0xFF) << " came again";
    EXPECT_EQ(kivclient::posClose(handle), 0) << errno;
}

// kivsimctl sets a link's script on the running terminal: the keyboard's next two frames are lost, and
// the key still arrives, after the resends the losses cost.
TEST_F(SioEndToEnd, ALinkScriptSetThroughKivsimctlTakesEffect) {
    ASSERT_TRUE(awaitOnline({kKeyboard})) << "the SIO keyboard did not come online";
    const int handle = openAndAcquire(kKeyboard);
    ASSERT_GT(handle, 0) << errno;
    const auto before = hands_->querySioDevice(placeOf(kKeyboard));
    ASSERT_TRUE(before);

    Child kivsimctl(install_, "kivsimctl",
                    {"sio", "1", "0x11", "0x10", "script", "loseAnswers=2", "resendMs=40"});
    uint32_t code = 99;
    ASSERT_TRUE(kivsimctl.waitExit(10s, code));
    ASSERT_EQ(code, 0u);

    ASSERT_TRUE(hands_->pressSioKey(placeOf(kKeyboard), 0x41));
    ASSERT_TRUE(awaitMessage([](const QueueMsg& m) {
        return m.msg == kKeyMessage && (m.mp2 & 0xFF) == 0x41;
    })) << "the key did not arrive";
    const auto after = hands_->querySioDevice(placeOf(kKeyboard));
    ASSERT_TRUE(after);
    EXPECT_GE(after->state.resends, before->state.resends + 2) << "both losses cost a resend";
    EXPECT_EQ(kivclient::posClose(handle), 0) << errno;
}

TEST_F(SioEndToEnd, DisplayPrinterAndDrawerServeTheApplicationThatHoldsThem) {
    ASSERT_TRUE(awaitOnline({kDisplay, kPrinter, kDrawer})) << "the SIO devices did not all come online";

    // A device not acquired takes nothing.
    PosArg where[] = {{"slotNumber", kSlot}, {"portNumber", kPort}, {"deviceNumber", kDisplay.address}};
    const int unacquired = kivclient::posOpen("IDLEDISPLAY", "PosDisplay", where, 3);
    ASSERT_GT(unacquired, 0) << errno;
    EXPECT_LT(kivclient::posWrite(unacquired, "nothing", 7), 0);
    EXPECT_EQ(errno, 315);
    EXPECT_EQ(kivclient::posClose(unacquired), 0) << errno;

    const int display = openAndAcquire(kDisplay);
    const int printer = openAndAcquire(kPrinter);
    const int drawer = openAndAcquire(kDrawer);
    ASSERT_GT(display, 0);
    ASSERT_GT(printer, 0);
    ASSERT_GT(drawer, 0);

    // The display shows each text written, the last one stays; a text longer than it is refused.
    const std::string texts[] = {"WELCOME", "TOTAL        12.50  THANK YOU"};
    for (const std::string& text : texts) {
        EXPECT_EQ(kivclient::posWrite(display, text.data(), static_cast<int>(text.size())),
                  static_cast<int>(text.size()))
            << errno;
    }
    const std::string tooLong(siodev::kMaxDisplayText + 1, 'x');
    EXPECT_LT(kivclient::posWrite(display, tooLong.data(), static_cast<int>(tooLong.size())), 0);
    EXPECT_EQ(errno, 318);

    // The printer prints every byte in order, across many frames.
    std::string receipt;
    for (int line = 0; line < 20; ++line) receipt += "Line " + std::to_string(line) + " of the receipt\n";
    ASSERT_EQ(kivclient::posWrite(printer, receipt.data(), static_cast<int>(receipt.size())),
              static_cast<int>(receipt.size()))
        << errno;

    // The drawer opens on a write and says so.
    ASSERT_GT(kivclient::posWrite(drawer, "\x01", 1), 0) << errno;

    EXPECT_TRUE(eventually(
        [&] {
            const auto shown = hands_->querySioDevice(placeOf(kDisplay));
            return shown && shown->text() == texts[1] && shown->state.textsShown == 2;
        },
        10s))
        << "the display does not show the last text";
    EXPECT_TRUE(eventually(
        [&] {
            const auto printed =
                hands_->querySioDevice(placeOf(kPrinter), static_cast<uint16_t>(receipt.size()));
            return printed && printed->state.bytesPrinted == receipt.size() &&
                   std::string(printed->printed.begin(), printed->printed.end()) == receipt;
        },
        20s))
        << "the printer did not print the receipt as written";

    auto drawerState = [&] {
        uint8_t state = 0xFF;
        return kivclient::posRead(drawer, &state, 1) == 1 ? int{state} : -1;
    };
    EXPECT_TRUE(eventually([&] { return drawerState() == siodev::kDrawerOpen; }, 10s))
        << "the drawer is not open";
    auto drawerReport = hands_->querySioDevice(placeOf(kDrawer));
    ASSERT_TRUE(drawerReport);
    EXPECT_EQ(drawerReport->state.drawerOpen, 1);
    EXPECT_EQ(drawerReport->state.drawerOpens, 1u);

    // Closed by hand, the drawer reports it without being asked.
    ASSERT_TRUE(hands_->closeDrawer(placeOf(kDrawer)));
    EXPECT_TRUE(eventually([&] { return drawerState() == siodev::kDrawerClosed; }, 10s))
        << "the drawer's closing was not reported";

    for (const int handle : {display, printer, drawer}) EXPECT_EQ(kivclient::posClose(handle), 0) << errno;
}

}  // namespace
