// The HID barcode scanner end to end: kivsim plays the default terminal, whose USB tree holds a
// scanner on the terminal hub; KIVCTRL's USB slot finds it, its HID adapter manager loads the scanner
// library (kivsnoem) for it, and this process opens and acquires it through kivlib32 as an application
// does, while it plays the hand that scans labels (kivsimctl, or kivsim's control device) and plugs
// the scanner out and in.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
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

constexpr uint32_t kScanDataMessage = 0x420B;  // POSM_SCAN_DATA_AVAIL
constexpr uint32_t kOfflineMessage = 0x420C;
constexpr uint32_t kSlot = 8;
constexpr uint8_t kPort = 0x11;  // the terminal hub's cluster
constexpr uint8_t kAddress = 0x4A;
constexpr uint8_t kScannerClass = 4;  // PosScanner
constexpr uint32_t kScannerParam = vesktest::onlineParam(kSlot, kPort, kAddress, kScannerClass);
constexpr const char* kTreeName = "scanner";  // usb.scanner of the terminal description

class ScannerEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        kivsim_ = vesktest::startKivsim(install_);
        ASSERT_TRUE(kivsim_.started()) << "kivsim did not start";
        server_ = vesktest::startServer(install_);
        ASSERT_TRUE(server_.started()) << "KIVCTRL did not start";
        plat::setInstallRoot(install_.root());
        // Room in the queue for a whole burst's messages while the test reads them.
        PosArg args[] = {{"readTimeout", 100}, {"msgLimit", 1024}};
        ASSERT_EQ(kivclient::posInitialize("SCANE2E", "scanner.res", 0, 0, args, 2), 0) << errno;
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

    bool awaitScanner(uint32_t message, std::chrono::milliseconds limit = 30s) {
        return vesktest::awaitQueueMessage(
            [&](const QueueMsg& m) { return m.msg == message && m.mp1 == kScannerParam; }, limit);
    }

    // The scanner opened and acquired: its handle, or 0.
    int openAndAcquire() {
        PosArg where[] = {{"slotNumber", kSlot}, {"portNumber", kPort}, {"deviceNumber", kAddress}};
        const int handle = kivclient::posOpen("SCANNER", "PosScanner", where, 3);
        if (handle <= 0) return 0;
        if (kivclient::posIOCtl(handle, POS_SYS_ACQUIRE_DEVICE, nullptr, 0) < 0) return 0;
        return handle;
    }

    // Reads labels as an application does: at each data message of `handle`, every label waiting, until
    // `count` labels were read or `limit` passed.
    std::vector<std::string> readLabels(int handle, size_t count, std::chrono::milliseconds limit = 30s) {
        std::vector<std::string> labels;
        vesktest::awaitQueueMessage(
            [&](const QueueMsg& m) {
                if (m.msg != kScanDataMessage) return false;
                EXPECT_EQ(m.mp1 & 0xFFFF, static_cast<uint32_t>(handle));
                char buffer[64];
                int n = 0;
                while ((n = kivclient::posRead(handle, buffer, sizeof buffer)) > 0)
                    labels.emplace_back(buffer, static_cast<size_t>(n));
                EXPECT_EQ(n, 0) << "read of the scanner failed, errno " << errno;
                return labels.size() >= count;
            },
            limit);
        return labels;
    }

    // kivsimctl with `args`: its exit status.
    int kivsimctl(const std::vector<std::string>& args) {
        vesktest::OutputChild child(install_.program("kivsimctl"), args, install_.environment());
        const auto status = child.waitExit(10s);
        EXPECT_TRUE(status) << "kivsimctl did not end";
        EXPECT_EQ(child.err(), "");
        return status.value_or(-1);
    }

    vesktest::ScratchInstall install_{"KIVCTRL", "kivsim", "kivsimctl", "kivclient", "terminal.kiv"};
    Child kivsim_;
    Child server_;
    std::optional<vesktest::TerminalHands> hands_;
};

TEST_F(ScannerEndToEnd, LabelsScannedWithKivsimctlReachTheAcquiringClientInOrder) {
    ASSERT_TRUE(awaitScanner(vesktest::kOnlineMessage)) << "the scanner did not come online";
    const int handle = openAndAcquire();
    ASSERT_GT(handle, 0) << errno;
    const std::vector<std::string> scanned = {"4006381333931", "96385074", "0123456789012345678901234567890"};
    for (const std::string& label : scanned) ASSERT_EQ(kivsimctl({"usb", "scan", label}), 0);
    EXPECT_EQ(readLabels(handle, scanned.size()), scanned);
}

TEST_F(ScannerEndToEnd, ABurstOf200LabelsArrivesWholeAndInOrder) {
    ASSERT_TRUE(awaitScanner(vesktest::kOnlineMessage)) << "the scanner did not come online";
    const int handle = openAndAcquire();
    ASSERT_GT(handle, 0) << errno;
    // Back to back, as fast as the hand's requests go; the scanner's HID input buffer holds 64 reports
    // (as the host's does), which no hand outruns in life, so every 32 labels the hand lets the server's
    // reader empty it. The client reads meanwhile at its own pace: it is the one left behind.
    std::vector<std::string> scanned;
    for (int i = 0; i < 200; ++i) {
        scanned.push_back("40063813" + std::to_string(10000 + i));
        ASSERT_TRUE(hands_->scanLabel(kTreeName, scanned.back())) << i;
        if (i % 32 == 31) {
            ASSERT_TRUE(vesktest::eventually(
                [&] { return hands_->showUsb(kTreeName).find("waiting reads 1") != std::string::npos; }, 20s))
                << "the server's reader did not come back for more";
        }
    }
    const std::vector<std::string> read = readLabels(handle, scanned.size());
    ASSERT_EQ(read.size(), scanned.size())
        << "first " << (read.empty() ? "" : read.front()) << " last " << (read.empty() ? "" : read.back());
    EXPECT_EQ(read, scanned);
}

TEST_F(ScannerEndToEnd, UnpluggedTheScannerGoesOfflineAndPluggedInComesBackStillAcquired) {
    ASSERT_TRUE(awaitScanner(vesktest::kOnlineMessage)) << "the scanner did not come online";
    const int handle = openAndAcquire();
    ASSERT_GT(handle, 0) << errno;

    ASSERT_TRUE(hands_->plugUsb(kTreeName, false));
    ASSERT_TRUE(awaitScanner(kOfflineMessage, 20s)) << "no offline message";
    EXPECT_FALSE(hands_->scanLabel(kTreeName, "LOST"));

    ASSERT_TRUE(hands_->plugUsb(kTreeName, true));
    ASSERT_TRUE(awaitScanner(vesktest::kOnlineMessage)) << "the scanner did not come back";
    // The application still holds it: the next label is its.
    ASSERT_TRUE(hands_->scanLabel(kTreeName, "AFTERPLUG"));
    EXPECT_EQ(readLabels(handle, 1), std::vector<std::string>{"AFTERPLUG"});
}

// Reports the scanner's interface cannot hold (one byte, a length it does not have, a report id it does
// not have) are dropped: the scanner stays online for its holder and the next label is read.
TEST_F(ScannerEndToEnd, BadReportsAreDroppedAndTheNextLabelIsRead) {
    ASSERT_TRUE(awaitScanner(vesktest::kOnlineMessage)) << "the scanner did not come online";
    const int handle = openAndAcquire();
    ASSERT_GT(handle, 0) << errno;
    auto report = [](uint8_t id, size_t bytes) {
        std::vector<std::string> args = {"usb", "input", kTreeName, "0", std::to_string(id)};
        for (size_t i = 1; i < bytes; ++i) args.push_back("65");
        return args;
    };
    for (const auto& args : {report(255, 1), report(0, 63), report(0, 65), report(0, 201), report(5, 64)}) {
        ASSERT_TRUE(vesktest::eventually(
            [&] { return hands_->showUsb(kTreeName).find("waiting reads 1") != std::string::npos; }, 20s));
        ASSERT_EQ(kivsimctl(args), 0) << args.size();
    }
    ASSERT_EQ(kivsimctl({"usb", "scan", "AFTERBAD"}), 0);
    bool offline = false;
    std::vector<std::string> labels;
    vesktest::awaitQueueMessage(
        [&](const QueueMsg& m) {
            if (m.msg == kOfflineMessage && m.mp1 == kScannerParam) offline = true;
            if (m.msg != kScanDataMessage) return false;
            char buffer[64];
            int n = 0;
            while ((n = kivclient::posRead(handle, buffer, sizeof buffer)) > 0)
                labels.emplace_back(buffer, static_cast<size_t>(n));
            return !labels.empty();
        },
        20s);
    EXPECT_FALSE(offline);
    EXPECT_EQ(labels, std::vector<std::string>{"AFTERBAD"});
}

// A label scanned while the scanner, plugged in again, is still being configured is label data, not an
// answer: the scanner comes online and its holder reads the label.
TEST_F(ScannerEndToEnd, ALabelScannedWhileTheScannerIsConfiguredAfterAPlugIsReadAndTheScannerComesOnline) {
    ASSERT_TRUE(awaitScanner(vesktest::kOnlineMessage)) << "the scanner did not come online";
    const int handle = openAndAcquire();
    ASSERT_GT(handle, 0) << errno;
    ASSERT_TRUE(hands_->plugUsb(kTreeName, false));
    ASSERT_TRUE(awaitScanner(kOfflineMessage, 20s)) << "no offline message";
    ASSERT_TRUE(hands_->plugUsb(kTreeName, true));
    ASSERT_TRUE(hands_->scanLabel(kTreeName, "DURINGCONFIG"));
    ASSERT_TRUE(awaitScanner(vesktest::kOnlineMessage)) << "the scanner did not come back online";
    // Its data message may have come before the online one: the label is read as it waits.
    char buffer[64];
    int n = 0;
    ASSERT_TRUE(vesktest::eventually(
        [&] { return (n = kivclient::posRead(handle, buffer, sizeof buffer)) != 0; }, 20s));
    ASSERT_GT(n, 0) << errno;
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "DURINGCONFIG");
    ASSERT_TRUE(hands_->scanLabel(kTreeName, "NEXT"));
    EXPECT_EQ(readLabels(handle, 1), std::vector<std::string>{"NEXT"});
}

// Labels belong to the application that holds the scanner: what another application left unread when
// it ended, and what was scanned while nobody held the scanner, never reach the next holder.
TEST_F(ScannerEndToEnd, LabelsOfAnApplicationThatEndedNeverReachTheNextHolder) {
    ASSERT_TRUE(awaitScanner(vesktest::kOnlineMessage)) << "the scanner did not come online";
    Child holder(install_, "kivclient", {"--hold", "8", "0x11", "0x4A", "PosScanner"});
    PosArg where[] = {{"slotNumber", kSlot}, {"portNumber", kPort}, {"deviceNumber", kAddress}};
    const int handle = kivclient::posOpen("SCANNER", "PosScanner", where, 3);
    ASSERT_GT(handle, 0) << errno;
    constexpr int kDeviceInUse = 313;
    ASSERT_TRUE(vesktest::eventually([&] {
        if (kivclient::posIOCtl(handle, POS_SYS_ACQUIRE_DEVICE, nullptr, 0) >= 0) {
            kivclient::posIOCtl(handle, POS_SYS_RELEASE_DEVICE, nullptr, 0);
            return false;
        }
        return errno == kDeviceInUse;
    })) << "the other application never held the scanner";
    for (const char* label : {"THEIRS1", "THEIRS2", "THEIRS3", "THEIRS4"})
        ASSERT_EQ(kivsimctl({"usb", "scan", label}), 0);
    ASSERT_TRUE(vesktest::eventually(
        [&] { return hands_->showUsb(kTreeName).find("waiting reads 1") != std::string::npos; }, 20s));
    holder.kill(SIGKILL);
    uint32_t code = 0;
    ASSERT_TRUE(holder.waitExit(10s, code));
    ASSERT_EQ(kivsimctl({"usb", "scan", "ORPHAN"}), 0);
    ASSERT_TRUE(vesktest::eventually(
        [&] { return hands_->showUsb(kTreeName).find("waiting reads 1") != std::string::npos; }, 20s));

    ASSERT_GE(kivclient::posIOCtl(handle, POS_SYS_ACQUIRE_DEVICE, nullptr, 0), 0) << errno;
    char buffer[64];
    EXPECT_EQ(kivclient::posRead(handle, buffer, sizeof buffer), 0)
        << "a label of before the acquire was read";
    ASSERT_EQ(kivsimctl({"usb", "scan", "MINE"}), 0);
    EXPECT_EQ(readLabels(handle, 1), std::vector<std::string>{"MINE"});
}

// More labels than the queue holds while the application does not read: the oldest are dropped, and
// its next read says so (POSERR_SYS_DATA_LOST) before the labels still waiting, in order.
TEST_F(ScannerEndToEnd, AnOverrunIsSeenByTheNextReadThenTheLabelsStillWaitingFollow) {
    ASSERT_TRUE(awaitScanner(vesktest::kOnlineMessage)) << "the scanner did not come online";
    const int handle = openAndAcquire();
    ASSERT_GT(handle, 0) << errno;
    constexpr int kScanned = 300, kKept = 256;
    for (int i = 0; i < kScanned; ++i) {
        ASSERT_TRUE(hands_->scanLabel(kTreeName, "L" + std::to_string(10000 + i))) << i;
        if (i % 32 == 31 || i == kScanned - 1) {
            ASSERT_TRUE(vesktest::eventually(
                [&] { return hands_->showUsb(kTreeName).find("waiting reads 1") != std::string::npos; }, 20s))
                << "the server's reader did not come back for more";
        }
    }
    char buffer[64];
    EXPECT_EQ(kivclient::posRead(handle, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, POSERR_SYS_DATA_LOST);
    std::vector<std::string> read;
    int n = 0;
    while ((n = kivclient::posRead(handle, buffer, sizeof buffer)) > 0) read.emplace_back(buffer, size_t(n));
    EXPECT_EQ(n, 0) << errno;
    ASSERT_EQ(read.size(), static_cast<size_t>(kKept));
    EXPECT_EQ(read.front(), "L" + std::to_string(10000 + kScanned - kKept));
    EXPECT_EQ(read.back(), "L" + std::to_string(10000 + kScanned - 1));
}

}  // namespace
