// The system board's keyboard and card reader end to end: kivsim plays the terminal and its keyboard
// driver, KIVCTRL finds the planar devices through its planar slot and the plug-in libraries, and client
// applications (this process, and kivclient) use them through kivlib32.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "client/ClientApiBinding.h"
#include "core/requests/AppMessage.h"
#include "core/requests/QueueMsg.h"
#include "platform/base/InstallRoot.h"
#include "tests/support/ClientQueue.h"
#include "tests/support/SimulatedSystem.h"

namespace {

using namespace std::chrono_literals;
using vesktest::Child;
using vesktest::eventually;

constexpr uint32_t kOnline = vesktest::kOnlineMessage;
constexpr uint32_t kKeyMessage = 0x4202;
constexpr uint32_t kReleased = 0x4213;
constexpr int kDeviceInUse = 313;
constexpr uint32_t kKeyboardAddress = 0x81;
constexpr uint32_t kReaderAddress = 0x82;
constexpr uint32_t kKeyboardClass = 9;

// The planar devices stand at slot 0, port 0.
constexpr uint32_t onlineParam(uint32_t address, uint32_t deviceClass) {
    return vesktest::onlineParam(0, 0, address, deviceClass);
}

class PlanarEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        kivsim_ = vesktest::startKivsim(install_);
        ASSERT_TRUE(kivsim_.started()) << "kivsim did not start";
        server_ = vesktest::startServer(install_);
        ASSERT_TRUE(server_.started()) << "KIVCTRL did not start";
        plat::setInstallRoot(install_.root());
        PosArg args[] = {{"readTimeout", 100}};
        ASSERT_EQ(kivclient::posInitialize("PLANARE2E", "planar.res", 0, 0, args, 1), 0) << errno;
    }

    void TearDown() override {
        kivclient::termClientApi();
        plat::setInstallRoot({});
        if (server_.started()) {
            EXPECT_TRUE(vesktest::stopServer(server_, 10s));
        }
    }

    // Reads the queue until a message `msg` (with param1 `mp1` when given) comes, or `limit` passes.
    bool awaitMessage(uint32_t msg, QueueMsg& out, std::chrono::milliseconds limit = 10s,
                      const uint32_t* mp1 = nullptr) {
        return vesktest::awaitQueueMessage(
            [&](const QueueMsg& m) {
                if (m.msg != msg || (mp1 != nullptr && m.mp1 != *mp1)) return false;
                out = m;
                return true;
            },
            limit);
    }

    int openKeyboard() {
        PosArg where[] = {{"slotNumber", 0}, {"portNumber", 0}, {"deviceNumber", kKeyboardAddress}};
        return kivclient::posOpen("KEYBOARD", "PosKeyboard", where, 3);
    }

    vesktest::ScratchInstall install_{"KIVCTRL", "kivsim", "kivclient", "terminal.kiv"};
    Child kivsim_;
    Child server_;
};

TEST_F(PlanarEndToEnd, KeyboardComesOnlineAndItsKeysReachTheAcquiringApplication) {
    // The planar devices come online after the slot's first service pass; an application initialised
    // before that hears it, one initialised after is told at its initialise.
    QueueMsg online{};
    const uint32_t keyboardOnline = onlineParam(kKeyboardAddress, kKeyboardClass);
    ASSERT_TRUE(awaitMessage(kOnline, online, 10s, &keyboardOnline)) << "no online message for the keyboard";

    const int handle = openKeyboard();
    ASSERT_GT(handle, 0) << errno;
    ASSERT_GE(kivclient::posIOCtl(handle, POS_SYS_ACQUIRE_DEVICE, nullptr, 0), 0) << errno;

    vesktest::TerminalHands hands;
    ASSERT_TRUE(hands.ready());
    const uint8_t keys[] = {0x12, 0x34, 0x56};
    for (uint8_t key : keys) ASSERT_TRUE(hands.pressKey(key, key == 0x34 ? 1 : 0));
    for (uint8_t key : keys) {
        QueueMsg m{};
        ASSERT_TRUE(awaitMessage(kKeyMessage, m)) << "key " << int(key) << " did not arrive";
        EXPECT_EQ(m.mp2 & 0xFF, key);
        EXPECT_EQ((m.mp2 >> 8) & 0xFF, key == 0x34 ? 1u : 0u);
        EXPECT_EQ((m.mp1 >> 16) & 0xFF, key);
        EXPECT_EQ(m.mp1 & 0xFFFF, static_cast<uint32_t>(handle));
    }
    EXPECT_EQ(kivclient::posClose(handle), 0) << errno;
}

TEST_F(PlanarEndToEnd, SecondApplicationIsRefusedUntilTheHolderLetsGo) {
    QueueMsg online{};
    const uint32_t keyboardOnline = onlineParam(kKeyboardAddress, kKeyboardClass);
    ASSERT_TRUE(awaitMessage(kOnline, online, 10s, &keyboardOnline));

    Child holder(install_, "kivclient", {"--hold", "0", "0", "0x81", "PosKeyboard"});
    const int handle = openKeyboard();
    ASSERT_GT(handle, 0) << errno;
    // Once kivclient holds the keyboard, an acquire here is refused with 313 (its owner is alive).
    const bool refused = eventually([&] {
        if (kivclient::posIOCtl(handle, POS_SYS_ACQUIRE_DEVICE, nullptr, 0) >= 0) {
            kivclient::posIOCtl(handle, POS_SYS_RELEASE_DEVICE, nullptr, 0);
            return false;
        }
        return errno == kDeviceInUse;
    });
    ASSERT_TRUE(refused) << "the holder never held the keyboard";

    // The holder ends (and terminates): this application, refused before, is told once.
    holder.kill(SIGTERM);
    uint32_t code = 1;
    ASSERT_TRUE(holder.waitExit(10s, code));
    EXPECT_EQ(code, 0u);
    QueueMsg released{};
    ASSERT_TRUE(awaitMessage(kReleased, released)) << "no release notice";
    EXPECT_GE(kivclient::posIOCtl(handle, POS_SYS_ACQUIRE_DEVICE, nullptr, 0), 0) << errno;
}

TEST_F(PlanarEndToEnd, CardSwipeIsReadFromTheReader) {
    QueueMsg online{};
    const uint32_t readerOnline = onlineParam(kReaderAddress, 5);
    ASSERT_TRUE(awaitMessage(kOnline, online, 10s, &readerOnline)) << "no online message for the reader";

    PosArg where[] = {{"slotNumber", 0}, {"portNumber", 0}, {"deviceNumber", kReaderAddress}};
    const int handle = kivclient::posOpen("READER", "PosMsr", where, 3);
    ASSERT_GT(handle, 0) << errno;
    ASSERT_GE(kivclient::posIOCtl(handle, POS_SYS_ACQUIRE_DEVICE, nullptr, 0), 0) << errno;

    vesktest::TerminalHands hands;
    const std::string tracks = ";4111111111111111=2912?";
    ASSERT_TRUE(hands.swipeCard(tracks));
    char buffer[256] = {};
    int n = 0;
    ASSERT_TRUE(eventually([&] { return (n = kivclient::posRead(handle, buffer, sizeof buffer)) != 0; }));
    ASSERT_EQ(n, static_cast<int>(tracks.size())) << errno;
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), tracks);
}

}  // namespace
