// HIDDEVICE over a simulated HID bus in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/hid/HIDDEVICE.h"
#include "platform/hid/tests/ReportDescriptors.h"
#include "platform/sync/Sync.h"
#include "sim/usbtree/ScopedSimHidBus.h"

using Step = sim::SimHidInterface::Step;

namespace {

constexpr const char* kScanner = "HID#VID_F5E1&PID_4A00&MI_00#7";
constexpr const char* kDisplay = "HID#VID_F5E1&PID_4B10&MI_01#7";
constexpr const char* kUps = "HID#VID_F5E1&PID_4581&MI_00#7";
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
        bus->add({kUps, 0xF5E1, 0x4581, 0x0101, "U7", hidfixtures::kPowerDeviceUps});
        return bus;
    }
    sim::SimHidInterface& scanner() { return *scoped_.bus().find(kScanner); }
    sim::SimHidInterface& display() { return *scoped_.bus().find(kDisplay); }
    sim::SimHidInterface& ups() { return *scoped_.bus().find(kUps); }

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

TEST_F(HidDeviceBase, AFeatureWhoseValueCannotBeTakenOutIs12) {
    HIDDEVICE device({8, 17, 0x90}, kName);
    ASSERT_EQ(device.HIDCreateDevice(0, 0, (std::string("\\\\.\\") + kUps).c_str()), 0);
    // The device answers the feature report, but remaining capacity is a single value, not an array.
    ups().setFeature({1, 80, 0x10, 0x0E});
    char value[4] = {};
    EXPECT_EQ(device.HIDGetFeature(0x85, 0x66, value, sizeof value), 12);
}

TEST_F(HidDeviceBase, AFailedOpenLeavesTheDeviceClosedWithNothingHeld) {
    HIDDEVICE device({8, 17, 0x4A}, kName);
    ASSERT_EQ(device.HIDCreateDevice(0, 0, kScannerPath.c_str()), 0);
    device.HIDClose();
    const size_t before = plat::openHandleCount();  // the transfer blocks' events stay with the object
    const struct {
        Step step;
        int expected;
    } failures[] = {{Step::Descriptor, 2}, {Step::Attributes, 3}};
    for (const auto& f : failures) {
        ASSERT_EQ(device.HIDCreateDevice(0, 0, kScannerPath.c_str()), 0);
        scanner().failNext(f.step, plat::ERROR_GEN_FAILURE);
        EXPECT_EQ(device.HIDCreateDevice(0, 0, kScannerPath.c_str()), f.expected);
        EXPECT_EQ(plat::openHandleCount(), before) << f.expected;
        EXPECT_EQ(device.Info().handle, plat::kNullHandle) << f.expected;
        // Closed: a read fails at once as a device gone, a write finds nothing to write to.
        char label[64];
        EXPECT_EQ(device.HIDRead(0xFF45, 0x4A02, label, sizeof label), 7);
        EXPECT_EQ(device.LastReadFault(), HIDDEVICE::ReadFault::Gone);
        EXPECT_EQ(device.HIDWrite(0xFF45, 0x4A01, label, sizeof label), 6);
        EXPECT_TRUE(scanner().writtenReports().empty());
    }
    // Usable for another open.
    ASSERT_EQ(device.HIDCreateDevice(0, 0, kScannerPath.c_str()), 0);
    char command[64] = {1};
    EXPECT_EQ(device.HIDWrite(0xFF45, 0x4A01, command, sizeof command), 0);
}

TEST_F(HidDeviceBase, AFailedReadTellsAReportTheDeviceSentFromTheDeviceGone) {
    using Fault = HIDDEVICE::ReadFault;
    const struct {
        const char* what;
        const char* path;
        std::function<void(HIDDEVICE&, sim::SimHidInterface&)> act;
        uint16_t usage;
        int result;
        Fault fault;
    } cases[] = {
        {"one byte", kScanner, [](HIDDEVICE&, sim::SimHidInterface& i) { i.sendInput({0xFF}); }, 0x4A02, 7,
         Fault::Length},
        {"63 bytes", kScanner,
         [](HIDDEVICE&, sim::SimHidInterface& i) { i.sendInput(std::vector<uint8_t>(63, 1)); }, 0x4A02, 7,
         Fault::Length},
        {"201 bytes", kScanner,
         [](HIDDEVICE&, sim::SimHidInterface& i) { i.sendInput(std::vector<uint8_t>(201, 1)); }, 0x4A02, 7,
         Fault::Length},
        {"a report id the device does not have", kDisplay,
         [](HIDDEVICE&, sim::SimHidInterface& i) {
             i.sendInput({1, 0, 0, 0, 0, 0, 0});
         },
         0x2403, 9, Fault::Value},
        {"unplugged", kScanner,
         [this](HIDDEVICE&, sim::SimHidInterface&) { scoped_.bus().setPlugged(kScanner, false); }, 0x4A02, 7,
         Fault::Gone},
        {"closed", kScanner, [](HIDDEVICE& d, sim::SimHidInterface&) { d.HIDClose(); }, 0x4A02, 7,
         Fault::Gone},
    };
    for (const auto& c : cases) {
        scoped_.bus().setPlugged(kScanner, true);
        sim::SimHidInterface& hid = *scoped_.bus().find(c.path);
        HIDDEVICE device({8, 17, 0x4A}, kName);
        ASSERT_EQ(device.HIDCreateDevice(0, 0, (std::string("\\\\.\\") + c.path).c_str()), 0) << c.what;
        std::atomic<int> result{-1};
        std::thread reader([&] {
            char value[64];
            result = device.HIDRead(0xFF45, c.usage, value, sizeof value);
        });
        ASSERT_TRUE(eventually([&] { return hid.pendingReads() == 1; })) << c.what;
        c.act(device, hid);
        reader.join();
        EXPECT_EQ(result.load(), c.result) << c.what;
        EXPECT_EQ(device.LastReadFault(), c.fault) << c.what;
        if (c.fault == Fault::Gone) continue;
        // The device is still there: the next report is read whole.
        std::thread next([&] {
            char value[64];
            result = device.HIDRead(0xFF45, c.usage, value, sizeof value);
        });
        ASSERT_TRUE(eventually([&] { return hid.pendingReads() == 1; })) << c.what;
        if (c.path == kScanner) {
            std::vector<uint8_t> whole(65, 2);
            whole[0] = 0;  // the report id of an unnumbered device
            hid.sendInput(whole);
        } else {
            hid.sendInput({2, 0x21, 0x43, static_cast<uint8_t>(0xC5), 0xAB, 0x23, 0x01});
        }
        next.join();
        EXPECT_EQ(result.load(), 0) << c.what;
        EXPECT_EQ(device.LastReadFault(), Fault::None) << c.what;
    }
}

// An open half way (held inside the device's attributes request) is closed to every other thread: a
// read fails at once as a device gone, a write finds nothing, and neither meets what is being loaded.
TEST_F(HidDeviceBase, AnOpenHalfWayIsClosedToOtherThreads) {
    HIDDEVICE device({8, 17, 0x4A}, kName);
    for (int reopen = 0; reopen < 2; ++reopen) {
        std::promise<void> inside, go;
        std::shared_future<void> released = go.get_future().share();
        scanner().onNext(Step::Attributes, [&, released] {
            inside.set_value();
            released.wait();
        });
        std::atomic<int> opened{-1};
        std::thread opener([&] { opened = device.HIDCreateDevice(0, 0, kScannerPath.c_str()); });
        inside.get_future().wait();
        char command[64] = {1};
        EXPECT_EQ(device.HIDWrite(0xFF45, 0x4A01, command, sizeof command), 6) << reopen;
        std::atomic<int> read{-1};
        std::thread reader([&] {
            char value[64];
            read = device.HIDRead(0xFF45, 0x4A02, value, sizeof value);
        });
        const bool atOnce = eventually([&] { return read.load() != -1; });
        EXPECT_TRUE(atOnce) << reopen;
        go.set_value();
        opener.join();
        if (!atOnce) device.HIDClose();
        reader.join();
        EXPECT_EQ(read.load(), 7) << reopen;
        EXPECT_EQ(opened.load(), 0) << reopen;
        EXPECT_EQ(device.HIDWrite(0xFF45, 0x4A01, command, sizeof command), 0) << reopen;
    }
    EXPECT_EQ(scanner().writtenReports().size(), 2u);
}

// The manager re-opens a device (a replug) while a client's request writes to it and its reader reads
// on other threads: every write meets either the closed device (6), its close (8: the transfer ends
// with the handle) or the whole new one, and what it sends is whole; every read is whole or ends with
// the handle (7). The device answers each report written with the same bytes.
TEST_F(HidDeviceBase, OpensWritesAndReadsOnThreeThreadsNeverMeetAHalfLoadedDevice) {
    scanner().setResponder([](std::span<const uint8_t> output) {
        return std::vector<sim::SimHidInterface::Report>{{output.begin(), output.end()}};
    });
    HIDDEVICE device({8, 17, 0x4A}, kName);
    ASSERT_EQ(device.HIDCreateDevice(0, 0, kScannerPath.c_str()), 0);
    constexpr int kOpens = 150;
    char command[64];
    for (size_t i = 0; i < sizeof command; ++i) command[i] = static_cast<char>(i + 1);
    std::atomic<int> written{0};
    std::atomic<int> read{0};
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::thread writer([&] {
        while (!done.load()) {
            const int rc = device.HIDWrite(0xFF45, 0x4A01, command, sizeof command);
            if (rc == 0)
                ++written;
            else if (rc != 6 && rc != 8)
                ++unexpected;
        }
    });
    std::thread reader([&] {
        while (!done.load()) {
            char value[64] = {};
            const int rc = device.HIDRead(0xFF45, 0x4A02, value, sizeof value);
            if (rc == 0 && std::memcmp(value, command, sizeof command) == 0)
                ++read;
            else if (rc != 7)
                ++unexpected;
        }
    });
    int opened = 0;
    for (int i = 0; i < kOpens; ++i) {
        // Each open follows at least one write to the device opened before it.
        const int seen = written.load();
        if (!eventually([&] { return written.load() > seen; })) break;
        if (device.HIDCreateDevice(0, 0, kScannerPath.c_str()) == 0) ++opened;
    }
    done = true;
    writer.join();
    device.HIDClose();  // ends the reader's last read
    reader.join();
    EXPECT_EQ(opened, kOpens);
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(read.load(), 0);
    const auto reports = scanner().writtenReports();
    EXPECT_EQ(reports.size(), static_cast<size_t>(written.load()));
    for (const auto& r : reports) {
        ASSERT_EQ(r.size(), 65u);
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[1], 1);
        EXPECT_EQ(r[64], 64);
    }
}

// The device is closed and opened again while each of the four operations runs on a thread of its own.
// Every operation takes the interface's handle as it is admitted, under the lock the close clears it
// under (ThreadSanitizer reports an operation that reads it after its admission): it meets either the
// closed device or an open one, and ends as one of the two.
TEST_F(HidDeviceBase, ClosedAndOpenedAgainWhileEveryOperationRunsOnItsOwnThread) {
    display().setResponder([](std::span<const uint8_t>) {
        return std::vector<sim::SimHidInterface::Report>{
            {2, 0x21, 0x43, static_cast<uint8_t>(0xC5), 0xAB, 0x23, 1}};
    });
    display().setFeature({3, 9, 8, 7, 6});
    HIDDEVICE device({8, 17, 0x4A}, kName);
    ASSERT_EQ(device.HIDCreateDevice(0, 0, kDisplayPath.c_str()), 0);
    using Operation = std::function<int()>;
    char text[63] = {'T'};
    char value[8] = {};
    const char set[4] = {1, 2, 3, 4};
    const struct {
        const char* what;
        Operation run;
        std::vector<int> results;  // what it may end with
    } operations[] = {
        {"read",
         [&] {
             char pair[3];
             return device.HIDRead(0xFF45, 0x2403, pair, sizeof pair);
         },
         {0, 7}},
        {"write", [&] { return device.HIDWrite(0xFF45, 0x2401, text, sizeof text); }, {0, 6, 8}},
        {"get feature", [&] { return device.HIDGetFeature(0xFF45, 0x2404, value, 4); }, {0, 6, 12}},
        {"set feature",
         [&] { return device.HIDSetFeature(0xFF45, 0x2404, const_cast<char*>(set), sizeof set); },
         {0, 6, 11}},
    };
    std::atomic<bool> done{false};
    std::atomic<int> succeeded{0};
    std::vector<std::string> unexpected;
    std::mutex unexpectedLock;
    std::vector<std::thread> threads;
    for (const auto& operation : operations) {
        threads.emplace_back([&, op = &operation] {
            while (!done.load()) {
                const int rc = op->run();
                if (rc == 0) {
                    ++succeeded;
                } else if (std::find(op->results.begin(), op->results.end(), rc) == op->results.end()) {
                    std::lock_guard guard(unexpectedLock);
                    unexpected.push_back(std::string(op->what) + " " + std::to_string(rc));
                }
            }
        });
    }
    constexpr int kRounds = 30;
    int reopened = 0;
    for (int i = 0; i < kRounds; ++i) {
        const int seen = succeeded.load();
        if (!eventually([&] { return succeeded.load() > seen; })) break;
        device.HIDClose();
        if (device.HIDCreateDevice(0, 0, kDisplayPath.c_str()) == 0) ++reopened;
    }
    done = true;
    device.HIDClose();  // ends the reader's last read
    for (auto& t : threads) t.join();
    EXPECT_EQ(reopened, kRounds);
    EXPECT_TRUE(unexpected.empty()) << ::testing::PrintToString(unexpected);
}
