// HIDDEVICE over a simulated HID bus in this process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/hid/HIDDEVICE.h"
#include "platform/hid/tests/ReportDescriptors.h"
#include "platform/sync/Sync.h"
#include "sim/usb/ScopedSimHidBus.h"

using Step = sim::SimHidInterface::Step;

namespace {

constexpr const char* kScanner = "HID#VID_F5E1&PID_4A00&MI_00#7";
constexpr const char* kDisplay = "HID#VID_F5E1&PID_4B10&MI_01#7";
const std::string kScannerPath = std::string("\\\\.\\") + kScanner;
const std::string kDisplayPath = std::string("\\\\.\\") + kDisplay;
const unsigned char kName[] = "USCNOEMP";

class HidDeviceBase : public ::testing::Test {
  protected:
    HidDeviceBase() : scoped_(makeBus()) {}
    static std::shared_ptr<sim::SimHidBus> makeBus() {
        auto bus = std::make_shared<sim::SimHidBus>();
        bus->add({kScanner, 0xF5E1, 0x4A00, 0x0102, "S7", hidfixtures::kVendorScanner});
        bus->add({kDisplay, 0xF5E1, 0x4B10, 0x0003, "D7", hidfixtures::kNumberedDisplay});
        return bus;
    }
    sim::SimHidInterface& scanner() { return *scoped_.bus().find(kScanner); }
    sim::SimHidInterface& display() { return *scoped_.bus().find(kDisplay); }

    sim::ScopedSimHidBus scoped_;
};

template <typename F>
bool eventually(F f) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

TEST_F(HidDeviceBase, OpenResultsAtEachStepAndTheOpenedFlag) {
    HIDDEVICE device({8, 17, 0x4A}, kName);
    EXPECT_EQ(device.HIDCreateDevice(0x1234, 0x5678, "\\\\.\\HID#NOTHERE"), 1);
    EXPECT_FALSE(device.TestFlags(HIDDEVICE::kFlagHidOpened));
    const struct {
        Step step;
        int expected;
    } failures[] = {{Step::Open, 1}, {Step::Descriptor, 2}, {Step::Attributes, 3}};
    for (const auto& f : failures) {
        scanner().failNext(f.step, plat::ERROR_GEN_FAILURE);
        EXPECT_EQ(device.HIDCreateDevice(0, 0, kScannerPath.c_str()), f.expected);
    }
    // Never 5, whatever the two filters say.
    EXPECT_EQ(device.HIDCreateDevice(0xFFFF, 0x0001, kScannerPath.c_str()), 0);
    EXPECT_TRUE(device.TestFlags(HIDDEVICE::kFlagHidOpened));
    EXPECT_EQ(device.Info().caps.InputReportByteLength, 65);
    EXPECT_EQ(device.Info().attributes.ProductID, 0x4A00);
    device.HIDClose();
    EXPECT_TRUE(device.TestFlags(HIDDEVICE::kFlagHidOpened));
    device.HIDClose();  // a second close releases nothing twice
}

TEST_F(HidDeviceBase, ReadTakesTheValueIntoAtMostTheCallersLength) {
    HIDDEVICE device({8, 17, 0x4A}, kName);
    ASSERT_EQ(device.HIDCreateDevice(0, 0, kScannerPath.c_str()), 0);
    std::vector<uint8_t> report(65);
    for (size_t i = 1; i < report.size(); ++i) report[i] = static_cast<uint8_t>(i);
    scanner().sendInput(report);
    scanner().sendInput(report);
    char label[64];
    EXPECT_EQ(device.HIDRead(0xFF45, 0x4A99, label, sizeof label), 6);  // not carried: the report is used up
    // The value is 64 bytes, passed as 65: a 64-byte buffer gets 64 and nothing beyond.
    char guarded[80];
    std::memset(guarded, 0x5A, sizeof guarded);
    EXPECT_EQ(device.HIDRead(0xFF45, 0x4A02, guarded, 64), 0);
    EXPECT_EQ(static_cast<uint8_t>(guarded[0]), 1);
    EXPECT_EQ(static_cast<uint8_t>(guarded[63]), 64);
    EXPECT_EQ(guarded[64], 0x5A);

    scanner().failNext(Step::Read, plat::ERROR_GEN_FAILURE);
    EXPECT_EQ(device.HIDRead(0xFF45, 0x4A02, label, sizeof label), 7);
    // A short report is followed by more reads until the length has come; the last one being short
    // too, the read failed.
    scanner().sendInput(std::vector<uint8_t>(30, 1));
    scanner().sendInput(std::vector<uint8_t>(35, 1));
    EXPECT_EQ(device.HIDRead(0xFF45, 0x4A02, label, sizeof label), 7);
}

TEST_F(HidDeviceBase, WriteStagesTheValueAndSendsOneReport) {
    HIDDEVICE device({8, 17, 0x4A}, kName);
    ASSERT_EQ(device.HIDCreateDevice(0, 0, kScannerPath.c_str()), 0);
    const char command[3] = {0x02, 0x00, 0x07};  // shorter than the value: the rest is zero
    EXPECT_EQ(device.HIDWrite(0xFF45, 0x4A01, const_cast<char*>(command), sizeof command), 0);
    EXPECT_EQ(device.HIDWrite(0xFF45, 0x4A02, const_cast<char*>(command), sizeof command), 6);
    scanner().failNext(Step::Write, plat::ERROR_GEN_FAILURE);
    EXPECT_EQ(device.HIDWrite(0xFF45, 0x4A01, const_cast<char*>(command), sizeof command), 8);
    const auto written = scanner().writtenReports();
    ASSERT_EQ(written.size(), 1u);
    ASSERT_EQ(written[0].size(), 65u);
    EXPECT_EQ(written[0][0], 0);  // the report id of an unnumbered device
    EXPECT_EQ(written[0][1], 0x02);
    EXPECT_EQ(written[0][3], 0x07);
    EXPECT_EQ(written[0][4], 0);
}

TEST_F(HidDeviceBase, NumberedReportsAndFeatures) {
    HIDDEVICE device({8, 17, 0x4A}, kName);
    ASSERT_EQ(device.HIDCreateDevice(0, 0, kDisplayPath.c_str()), 0);
    char text[63];
    std::memset(text, 'A', sizeof text);
    EXPECT_EQ(device.HIDWrite(0xFF45, 0x2401, text, sizeof text), 0);
    ASSERT_EQ(display().writtenReports().size(), 1u);
    EXPECT_EQ(display().writtenReports()[0][0], 1);

    display().setFeature({3, 9, 8, 7, 6});
    char feature[4] = {};
    EXPECT_EQ(device.HIDGetFeature(0xFF45, 0x2404, feature, sizeof feature), 0);
    EXPECT_EQ(feature[3], 6);
    display().failNext(Step::GetFeature, plat::ERROR_GEN_FAILURE);
    EXPECT_EQ(device.HIDGetFeature(0xFF45, 0x2404, feature, sizeof feature), 12);
    EXPECT_EQ(device.HIDGetFeature(0xFF45, 0x2401, feature, sizeof feature), 6);

    const char set[4] = {1, 2, 3, 4};
    EXPECT_EQ(device.HIDSetFeature(0xFF45, 0x2404, const_cast<char*>(set), sizeof set), 0);
    ASSERT_EQ(display().featuresSet().size(), 1u);
    EXPECT_EQ(display().featuresSet()[0], (std::vector<uint8_t>{3, 1, 2, 3, 4}));
    display().failNext(Step::SetFeature, plat::ERROR_GEN_FAILURE);
    EXPECT_EQ(device.HIDSetFeature(0xFF45, 0x2404, const_cast<char*>(set), sizeof set), 11);

    // The input report 2 carries its values; a report of another id cannot be taken apart.
    display().sendInput({2, 0x21, 0x43, static_cast<uint8_t>(0xC5), 0xAB, 0x23, 0x01});
    char pair[3] = {};
    EXPECT_EQ(device.HIDRead(0xFF45, 0x2403, pair, sizeof pair), 0);
    EXPECT_EQ(static_cast<uint8_t>(pair[0]), 0xBC);
    display().sendInput({1, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(device.HIDRead(0xFF45, 0x2403, pair, sizeof pair), 9);
}

TEST_F(HidDeviceBase, CloseOnAnotherThreadEndsABlockedReadAndUnplugFailsIt) {
    HIDDEVICE device({8, 17, 0x4A}, kName);
    ASSERT_EQ(device.HIDCreateDevice(0, 0, kScannerPath.c_str()), 0);
    std::atomic<int> result{-1};
    std::thread reader([&] {
        char label[64];
        result = device.HIDRead(0xFF45, 0x4A02, label, sizeof label);
    });
    ASSERT_TRUE(eventually([&] { return scanner().pendingReads() == 1; }));
    // A write goes through while the read is blocked.
    char command[64] = {1};
    EXPECT_EQ(device.HIDWrite(0xFF45, 0x4A01, command, sizeof command), 0);
    device.HIDClose();
    reader.join();
    EXPECT_EQ(result.load(), 7);

    ASSERT_EQ(device.HIDCreateDevice(0, 0, kScannerPath.c_str()), 0);
    std::thread second([&] {
        char label[64];
        result = device.HIDRead(0xFF45, 0x4A02, label, sizeof label);
    });
    ASSERT_TRUE(eventually([&] { return scanner().pendingReads() == 1; }));
    scoped_.bus().setPlugged(kScanner, false);
    second.join();
    EXPECT_EQ(result.load(), 7);
    // Opening again while another is open closes the first: no handle is left behind.
    scoped_.bus().setPlugged(kScanner, true);
    ASSERT_EQ(device.HIDCreateDevice(0, 0, kScannerPath.c_str()), 0);
    const size_t handles = plat::openHandleCount();
    ASSERT_EQ(device.HIDCreateDevice(0, 0, kScannerPath.c_str()), 0);
    EXPECT_EQ(plat::openHandleCount(), handles);
}
