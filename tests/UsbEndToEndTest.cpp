// The USB slot end to end: kivsim plays the default terminal, whose USB tree holds a terminal hub with
// a POS keyboard (keys and card reader) and a VFD display; KIVCTRL finds them through the USB slot's
// HID adapter manager and the USB plug-in libraries, and this process uses them through kivlib32 while
// it plays the hands at the terminal: keys, plugging the devices out and in, reading the display back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/ClientApiBinding.h"
#include "core/requests/AppMessage.h"
#include "core/requests/QueueMsg.h"
#include "platform/base/InstallRoot.h"
#include "tests/support/ClientQueue.h"
#include "tests/support/OutputChild.h"
#include "tests/support/SimulatedSystem.h"

namespace {

using namespace std::chrono_literals;
using vesktest::Child;
using vesktest::eventually;

constexpr uint32_t kKeyMessage = 0x4202;
constexpr uint32_t kOfflineMessage = 0x420C;
constexpr uint32_t kSlot = 8;
constexpr uint8_t kPort = 0x11;  // cluster 17

struct UsbDevice {
    const char* treeName;  // usb.NAME of the terminal description
    const char* name;
    const char* deviceClass;
    uint8_t address;
    uint8_t type;
};
constexpr UsbDevice kKeyboard{"keyboard", "USBKEYS", "PosKeyboard", 0x1C, 9};
constexpr UsbDevice kReader{"keyboard", "USBMSR", "PosMsr", 0x48, 5};
constexpr UsbDevice kDisplay{"display", "USBVFD", "PosDisplay", 0x24, 2};

constexpr uint32_t paramOf(const UsbDevice& d) {
    return vesktest::onlineParam(kSlot, kPort, d.address, d.type);
}

class UsbEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        kivsim_ = vesktest::startKivsim(install_);
        ASSERT_TRUE(kivsim_.started()) << "kivsim did not start";
        server_ = vesktest::startServer(install_);
        ASSERT_TRUE(server_.started()) << "KIVCTRL did not start";
        plat::setInstallRoot(install_.root());
        PosArg args[] = {{"readTimeout", 100}};
        ASSERT_EQ(kivclient::posInitialize("USBE2E", "usb.res", 0, 0, args, 1), 0) << errno;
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

    // Waits until every one of `devices` said it is online.
    bool awaitOnline(std::vector<UsbDevice> devices, std::chrono::milliseconds limit = 30s) {
        return vesktest::awaitQueueMessage(
            [&](const QueueMsg& m) {
                if (m.msg != vesktest::kOnlineMessage) return false;
                std::erase_if(devices, [&](const UsbDevice& d) { return m.mp1 == paramOf(d); });
                return devices.empty();
            },
            limit);
    }

    int openAndAcquire(const UsbDevice& device) {
        PosArg where[] = {{"slotNumber", kSlot}, {"portNumber", kPort}, {"deviceNumber", device.address}};
        const int handle = kivclient::posOpen(device.name, device.deviceClass, where, 3);
        if (handle <= 0) return 0;
        if (kivclient::posIOCtl(handle, POS_SYS_ACQUIRE_DEVICE, nullptr, 0) < 0) return 0;
        return handle;
    }

    vesktest::ScratchInstall install_{"KIVCTRL", "kivsim", "kivsimctl", "terminal.kiv"};
    Child kivsim_;
    Child server_;
    std::optional<vesktest::TerminalHands> hands_;
};

TEST_F(UsbEndToEnd, KeysFromTheUsbKeyboardArriveInOrderAndCardsAreRead) {
    ASSERT_TRUE(awaitOnline({kKeyboard, kReader})) << "the USB keyboard did not come online";
    const int handle = openAndAcquire(kKeyboard);
    ASSERT_GT(handle, 0) << errno;
    std::vector<uint8_t> pressed;
    for (int i = 0; i < 30; ++i) {
        const auto key = static_cast<uint8_t>(0x30 + i);
        ASSERT_TRUE(hands_->pressUsbKey(kKeyboard.treeName, key, i % 2));
        pressed.push_back(key);
    }
    std::vector<uint8_t> read;
    ASSERT_TRUE(vesktest::awaitQueueMessage(
        [&](const QueueMsg& m) {
            if (m.msg != kKeyMessage) return false;
            EXPECT_EQ(m.mp1 & 0xFFFF, static_cast<uint32_t>(handle));
            const auto key = static_cast<uint8_t>(m.mp2 & 0xFF);
            EXPECT_EQ((m.mp2 >> 8) & 0xFF, (key - 0x30u) % 2) << "shift of key " << int(key);
            read.push_back(key);
            return read.size() == pressed.size();
        },
        20s))
        << read.size() << " of " << pressed.size() << " keys arrived";
    EXPECT_EQ(read, pressed);

    const int reader = openAndAcquire(kReader);
    ASSERT_GT(reader, 0) << errno;
    // Longer than one report: the swipe comes in pieces.
    const std::string tracks =
        "%B4111111111111111^VESK/TEST^2912101000000000000000000000000000000?;4111111111111111=2912?";
    ASSERT_TRUE(hands_->swipeUsbCard(kReader.treeName, tracks));
    char buffer[256] = {};
    int n = 0;
    ASSERT_TRUE(eventually([&] { return (n = kivclient::posRead(reader, buffer, sizeof buffer)) != 0; }));
    ASSERT_EQ(n, static_cast<int>(tracks.size())) << errno;
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), tracks);
}

// An application still initialised when the server stops keeps the server's devices to its end, their
// readers with them: the server still ends cleanly, with status 0, while keys come in.
TEST_F(UsbEndToEnd, TheServerStopsCleanlyWhileAnApplicationIsInitialisedAndKeysComeIn) {
    ASSERT_TRUE(awaitOnline({kKeyboard, kReader})) << "the USB keyboard did not come online";
    const int handle = openAndAcquire(kKeyboard);
    ASSERT_GT(handle, 0) << errno;
    std::atomic<bool> pressing{true};
    std::thread hand([&] {
        for (uint8_t key = 0; pressing.load(); ++key)
            hands_->pressUsbKey(kKeyboard.treeName, 0x30 + key % 10);
    });
    EXPECT_TRUE(vesktest::awaitQueueMessage([&](const QueueMsg& m) { return m.msg == kKeyMessage; }, 20s))
        << "no key came in";
    EXPECT_TRUE(vesktest::stopServer(server_, 10s));
    pressing.store(false);
    hand.join();
}

// A report the keyboard's interface cannot hold (one byte, or longer than its reports) is dropped: the
// keyboard stays online and its next key arrives.
TEST_F(UsbEndToEnd, ABadReportFromTheKeyboardIsDroppedAndTheNextKeyArrives) {
    ASSERT_TRUE(awaitOnline({kKeyboard})) << "the USB keyboard did not come online";
    const int handle = openAndAcquire(kKeyboard);
    ASSERT_GT(handle, 0) << errno;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"usb", "input", kKeyboard.treeName, "0", "255"},
          std::vector<std::string>{"usb", "input", kKeyboard.treeName, "0", "0", "1", "2", "3", "4", "5", "6",
                                   "7", "8", "9"}}) {
        vesktest::OutputChild child(install_.program("kivsimctl"), args, install_.environment());
        ASSERT_EQ(child.waitExit(10s), 0) << child.err();
    }
    ASSERT_TRUE(hands_->pressUsbKey(kKeyboard.treeName, 0x42));
    bool offline = false;
    ASSERT_TRUE(vesktest::awaitQueueMessage(
        [&](const QueueMsg& m) {
            if (m.msg == kOfflineMessage && m.mp1 == paramOf(kKeyboard)) offline = true;
            return m.msg == kKeyMessage && (m.mp2 & 0xFF) == 0x42;
        },
        20s))
        << "the key did not arrive";
    EXPECT_FALSE(offline);
}

TEST_F(UsbEndToEnd, TextWrittenToTheUsbDisplayIsShown) {
    ASSERT_TRUE(awaitOnline({kDisplay})) << "the USB display did not come online";
    const int handle = openAndAcquire(kDisplay);
    ASSERT_GT(handle, 0) << errno;
    const std::string text = "HELLO FROM VESK     TOTAL 12.34";
    ASSERT_EQ(kivclient::posWrite(handle, text.data(), static_cast<int>(text.size())),
              static_cast<int>(text.size()))
        << errno;
    EXPECT_NE(hands_->showUsb(kDisplay.treeName).find("text \"" + text + "\""), std::string::npos)
        << hands_->showUsb(kDisplay.treeName);
    // Longer than the display: refused whole.
    const std::string tooLong(41, 'X');
    EXPECT_LT(kivclient::posWrite(handle, tooLong.data(), static_cast<int>(tooLong.size())), 0);
}

TEST_F(UsbEndToEnd, UnplugTakesTheDisplayOfflineAndAQuickReplugBringsItBackOnce) {
    ASSERT_TRUE(awaitOnline({kDisplay, kKeyboard})) << "the USB devices did not come online";

    ASSERT_TRUE(hands_->plugUsb(kDisplay.treeName, false));
    ASSERT_TRUE(vesktest::awaitQueueMessage(
        [&](const QueueMsg& m) { return m.msg == kOfflineMessage && m.mp1 == paramOf(kDisplay); }, 20s))
        << "no offline message";

    // Out and in again before the manager's settle time has passed.
    ASSERT_TRUE(hands_->plugUsb(kDisplay.treeName, true));
    ASSERT_TRUE(hands_->plugUsb(kDisplay.treeName, false));
    ASSERT_TRUE(hands_->plugUsb(kDisplay.treeName, true));
    ASSERT_TRUE(awaitOnline({kDisplay})) << "the display did not come back";

    // Nothing more comes for it: online exactly once, and the keyboard never left.
    int onlines = 0, others = 0;
    vesktest::awaitQueueMessage(
        [&](const QueueMsg& m) {
            if (m.msg == vesktest::kOnlineMessage && m.mp1 == paramOf(kDisplay)) ++onlines;
            if ((m.msg == vesktest::kOnlineMessage || m.msg == kOfflineMessage) &&
                m.mp1 == paramOf(kKeyboard))
                ++others;
            return false;
        },
        8s);
    EXPECT_EQ(onlines, 0);
    EXPECT_EQ(others, 0);

    const int handle = openAndAcquire(kDisplay);
    ASSERT_GT(handle, 0) << errno;
    const std::string text = "BACK AGAIN";
    EXPECT_EQ(kivclient::posWrite(handle, text.data(), static_cast<int>(text.size())),
              static_cast<int>(text.size()));
    EXPECT_NE(hands_->showUsb(kDisplay.treeName).find("text \"" + text + "\""), std::string::npos);
}

// The terminal's POS keyboard starts in the PC mode: the server's HID adapter manager asks it to switch
// through its administration interface, the keyboard leaves the bus and comes back as the POS keyboard,
// and the next pass makes its devices.
class UsbSwitchEndToEnd : public UsbEndToEnd {
  protected:
    void SetUp() override {
        std::string terminal = install_.readFile("bin/terminal.kiv");
        const std::string pos = "usb.keyboard:               posKeyboard";
        const size_t at = terminal.find(pos);
        ASSERT_NE(at, std::string::npos);
        terminal.replace(at, pos.size(), "usb.keyboard:               pcKeyboard");
        install_.writeFile("bin/terminal.kiv", terminal);
        UsbEndToEnd::SetUp();
    }
};

TEST_F(UsbSwitchEndToEnd, AKeyboardInThePcModeIsSwitchedComesBackAsAPosKeyboardAndServesItsKeys) {
    ASSERT_TRUE(awaitOnline({kKeyboard, kReader}, 60s)) << hands_->showUsb(kKeyboard.treeName);
    const std::string shown = hands_->showUsb(kKeyboard.treeName);
    EXPECT_NE(shown.find("product 0x4801"), std::string::npos) << shown;
    EXPECT_NE(shown.find("mode pos"), std::string::npos) << shown;
    const int handle = openAndAcquire(kKeyboard);
    ASSERT_GT(handle, 0) << errno;
    ASSERT_TRUE(hands_->pressUsbKey(kKeyboard.treeName, 0x41));
    ASSERT_TRUE(vesktest::awaitQueueMessage(
        [&](const QueueMsg& m) { return m.msg == kKeyMessage && (m.mp2 & 0xFF) == 0x41; }, 20s))
        << "the key did not arrive";
}

// The default terminal's hub also has a character/graphic display (first APA role: 0x2A).
class UsbApaEndToEnd : public UsbEndToEnd {
  protected:
    // The next RAS status of the display for `handle`: {status, command byte}.
    std::optional<std::pair<uint32_t, uint32_t>> awaitRasStatus(int handle) {
        std::optional<std::pair<uint32_t, uint32_t>> got;
        vesktest::awaitQueueMessage(
            [&](const QueueMsg& m) {
                if (m.msg != kRasStatusMessage || (m.mp1 & 0xFFFF) != static_cast<uint32_t>(handle))
                    return false;
                got = {m.mp1 >> 16, m.mp2};
                return true;
            },
            20s);
        return got;
    }
    static constexpr uint32_t kRasStatusMessage = 0x421A;
};

constexpr UsbDevice kApa{"apa", "USBVFD", "PosDisplay", 0x2A, 2};

TEST_F(UsbApaEndToEnd, TheDisplayTakesCommandsOnlyInDownloadModeAndAnswersEachWithItsRasStatus) {
    ASSERT_TRUE(awaitOnline({kApa})) << "the character/graphic display did not come online";
    PosArg badMode[] = {
        {"slotNumber", kSlot}, {"portNumber", kPort}, {"deviceNumber", kApa.address}, {"displayMode", 7}};
    EXPECT_LT(kivclient::posOpen(kApa.name, kApa.deviceClass, badMode, 4), 0);
    EXPECT_EQ(errno, 325);

    // Opened in the normal mode: a command is refused.
    const int handle = openAndAcquire(kApa);
    ASSERT_GT(handle, 0) << errno;
    const uint8_t writeMode[] = {0xA1, 0x02};
    EXPECT_LT(kivclient::posWrite(handle, writeMode, 2), 0);
    EXPECT_EQ(errno, 4402);

    PosArg download[] = {{"displayMode", 128}};
    ASSERT_EQ(kivclient::posIOCtl(handle, POS_SYS_SET_VALUES, download, 1), 0) << errno;
    ASSERT_EQ(kivclient::posWrite(handle, writeMode, 2), 2) << errno;
    auto status = awaitRasStatus(handle);
    ASSERT_TRUE(status) << "no RAS status";
    EXPECT_EQ(status->first, 0u);
    EXPECT_EQ(status->second, 0xA1u);

    // A font block longer than one report, whole in the display.
    std::vector<uint8_t> block = {0xA8, 0x00, 0x05};
    block.resize(3 + 512, 0x5A);
    ASSERT_EQ(kivclient::posWrite(handle, block.data(), static_cast<int>(block.size())), 515) << errno;
    status = awaitRasStatus(handle);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->first, 0u);
    EXPECT_EQ(status->second, 0xA8u);
    EXPECT_NE(hands_->showUsb(kApa.treeName).find("font blocks 1 last 5"), std::string::npos)
        << hands_->showUsb(kApa.treeName);

    // A hardware error inside the display: bit 21 of mp1.
    ASSERT_TRUE(hands_->failUsbCommands(kApa.treeName, 1));
    const uint8_t erase[] = {0xA9, 0x00};
    ASSERT_EQ(kivclient::posWrite(handle, erase, 2), 2) << errno;
    status = awaitRasStatus(handle);
    ASSERT_TRUE(status);
    EXPECT_EQ((status->first << 16) & (1u << 21), 1u << 21);
    EXPECT_EQ(status->second, 0xA9u);
}

}  // namespace
