// The HID services over a simulated bus in this process: enumeration, attributes, serial, reports,
// features, unplugging and arrival notices.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/hid/Hid.h"
#include "platform/hid/tests/ReportDescriptors.h"
#include "platform/sync/Sync.h"
#include "sim/usbtree/ScopedSimHidBus.h"

using namespace plat;

namespace {

// The two simulated interfaces; path() puts "\\.\" in front of them to make the names createFile
// opens.
constexpr const char* kScanner = "HID#VID_F5E1&PID_4A00&MI_00#1";
constexpr const char* kKeyboard = "HID#VID_F5E1&PID_4604&MI_00#1";

class HidDeviceTest : public ::testing::Test {
  protected:
    // Each test gets a new simulated bus with the scanner and the keyboard, held by `scoped_`
    // while the test runs.
    HidDeviceTest() : scoped_(makeBus()) {}

    static std::shared_ptr<sim::SimHidBus> makeBus() {
        auto bus = std::make_shared<sim::SimHidBus>();
        // The fields are name, vendor, product, version, serial and descriptor, as the attribute
        // and serial checks read them back.
        bus->add({kScanner, 0xF5E1, 0x4A00, 0x0102, "SCN0001", hidfixtures::kVendorScanner});
        bus->add({kKeyboard, 0xF5E1, 0x4604, 0x0001, "KBD77", hidfixtures::kBootKeyboard});
        return bus;
    }
    std::shared_ptr<sim::SimHidInterface> scanner() { return scoped_.bus().find(kScanner); }
    static std::string path(const char* name) { return std::string("\\\\.\\") + name; }

    Handle open(const char* name, uint32_t access = GENERIC_READ | GENERIC_WRITE) {
        Handle h = kNullHandle;
        // A failed open is recorded by EXPECT_EQ and kNullHandle comes back.
        EXPECT_EQ(createFile(path(name), access, FILE_SHARE_READ | FILE_SHARE_WRITE, true, h), 0u);
        return h;
    }

    sim::ScopedSimHidBus scoped_;
};

// Waits (with a generous deadline) until the condition holds.
template <typename F>
bool eventually(F f) {
    // Yields in a loop and returns false after 10 seconds, so a condition that never holds fails
    // the test instead of hanging it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

TEST_F(HidDeviceTest, EnumerationIsASnapshotOfThePresentInterfaces) {
    ASSERT_TRUE(scoped_.ok());
    EXPECT_EQ(hidLoad(), kHidLoaded);
    // An injected load result is reported once; the next hidLoad loads again.
    hidInjectLoadResult(kHidServiceMissing);
    EXPECT_EQ(hidLoad(), kHidServiceMissing);
    EXPECT_EQ(hidLoad(), kHidLoaded);

    // The set taken before the unplug keeps both interfaces and the one after has only the
    // keyboard: a set does not follow later changes.
    const HidInterfaceSet before = hidGetInterfaceSet();
    scoped_.bus().setPlugged(kScanner, false);
    const HidInterfaceSet after = hidGetInterfaceSet();
    std::string p;
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before.path(0, p), 0u);
    EXPECT_EQ(p, path(kScanner));
    // Index 2 is past the two entries of `before`.
    EXPECT_EQ(before.path(2, p), ERROR_NO_MORE_ITEMS);
    ASSERT_EQ(after.size(), 1u);
    after.path(0, p);
    EXPECT_EQ(p, path(kKeyboard));

    // A failed list gives an empty set, not an error.
    scoped_.bus().failNextList(ERROR_GEN_FAILURE);
    EXPECT_EQ(hidGetInterfaceSet().size(), 0u);
}

TEST_F(HidDeviceTest, QueryOnlyOpenGivesAttributesSerialAndCapsButNoReports) {
    // Access 0 still answers queries; only reports need read access.
    const Handle h = open(kScanner, 0);
    HIDD_ATTRIBUTES a;
    ASSERT_TRUE(hidGetAttributes(h, a));
    EXPECT_EQ(a.VendorID, 0xF5E1);
    EXPECT_EQ(a.ProductID, 0x4A00);
    EXPECT_EQ(a.VersionNumber, 0x0102);

    char16_t serial[16];
    // Filled with 0xFF so the comparison proves a terminating zero was written.
    std::memset(serial, 0xFF, sizeof serial);
    ASSERT_TRUE(hidGetSerialNumberString(h, serial, sizeof serial));
    EXPECT_EQ(std::u16string(serial), u"SCN0001");
    // 14 bytes hold the 7 units of "SCN0001" but not its terminator.
    EXPECT_FALSE(hidGetSerialNumberString(h, serial, 14));  // no room for the terminating unit

    PHIDP_PREPARSED_DATA pp = nullptr;
    ASSERT_TRUE(hidGetPreparsedData(h, pp));
    HIDP_CAPS caps;
    EXPECT_EQ(hidpGetCaps(pp, caps), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(caps.Usage, 0x4A00);
    EXPECT_TRUE(hidFreePreparsedData(pp));

    char report[65];
    uint32_t bytes = 0;
    EXPECT_EQ(hidReadFile(h, report, sizeof report, &bytes, nullptr), ERROR_ACCESS_DENIED);

    // Each failNext fails only the next call of that step.
    scanner()->failNext(sim::SimHidInterface::Step::Attributes, ERROR_GEN_FAILURE);
    EXPECT_FALSE(hidGetAttributes(h, a));
    scanner()->failNext(sim::SimHidInterface::Step::Descriptor, ERROR_GEN_FAILURE);
    EXPECT_FALSE(hidGetPreparsedData(h, pp));
    closeHandle(h);
}

TEST_F(HidDeviceTest, ReadBlocksWhileAnotherThreadWritesAndTheResponderAnswers) {
    const Handle h = open(kScanner);
    // The device answers each command with one label report echoing the command's first byte.
    scanner()->setResponder([](std::span<const uint8_t> out) {
        std::vector<uint8_t> in(65, 0);
        // Byte 0 is the zero report id; byte 1 echoes byte 1 of the command, 0x42 here.
        in[1] = out.size() > 1 ? out[1] : 0;
        return std::vector<std::vector<uint8_t>>{in};
    });
    Overlapped ov;
    ASSERT_EQ(createEvent(nullptr, true, false, ov.event), 0u);
    char report[65] = {};
    uint32_t bytes = 0;
    // The read is queued before the writer starts, so it must wait for the response.
    ASSERT_EQ(hidReadFile(h, report, sizeof report, &bytes, &ov), ERROR_IO_PENDING);

    std::thread writer([&] {
        char command[65] = {0, 0x42};
        Overlapped wov;
        uint32_t written = 0;
        uint32_t rc = hidWriteFile(h, command, sizeof command, &written, &wov);
        // A pending write is waited for; either way all 65 bytes count as written.
        if (rc == ERROR_IO_PENDING) rc = getOverlappedResult(h, wov, written, true);
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(written, 65u);
    });
    writer.join();
    EXPECT_EQ(getOverlappedResult(h, ov, bytes, true), 0u);
    EXPECT_EQ(bytes, 65u);
    EXPECT_EQ(report[1], 0x42);
    ASSERT_EQ(scanner()->writtenReports().size(), 1u);
    EXPECT_EQ(scanner()->writtenReports()[0][1], 0x42);
    closeHandle(ov.event);
    closeHandle(h);
}

TEST_F(HidDeviceTest, UnplugEndsAPendingReadAndReplugAnnouncesArrival) {
    std::mutex m;
    std::condition_variable cv;
    int notices = 0;
    std::unique_ptr<HidArrivalRegistration> registration;
    ASSERT_EQ(hidRegisterArrival(
                  [&] {
                      std::lock_guard g(m);
                      ++notices;
                      cv.notify_all();
                  },
                  registration),
              0u);
    auto waitNotices = [&](int n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return notices >= n; });
    };

    const Handle h = open(kScanner);
    Overlapped ov;
    char report[65];
    uint32_t bytes = 0;
    ASSERT_EQ(hidReadFile(h, report, sizeof report, &bytes, &ov), ERROR_IO_PENDING);
    scoped_.bus().setPlugged(kScanner, false);
    // Unplugging ends the read that was waiting as not connected.
    EXPECT_EQ(getOverlappedResult(h, ov, bytes, true), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(waitNotices(1));
    Handle again = kNullHandle;
    // While unplugged, the name is gone from the namespace.
    EXPECT_EQ(createFile(path(kScanner), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true, again),
              ERROR_FILE_NOT_FOUND);

    scoped_.bus().setPlugged(kScanner, true);
    EXPECT_TRUE(waitNotices(2));
    // The old file stays dead; a new one works.
    EXPECT_EQ(hidReadFile(h, report, sizeof report, &bytes, nullptr), ERROR_DEVICE_NOT_CONNECTED);
    const Handle fresh = open(kScanner);
    // A report sent before any read is kept and handed to the next read; byte 10 lies among the 65
    // bytes of 7.
    scanner()->sendInput(std::vector<uint8_t>(65, 7));
    EXPECT_EQ(hidReadFile(fresh, report, sizeof report, &bytes, nullptr), 0u);
    EXPECT_EQ(report[10], 7);
    // The registration is dropped before the handles close.
    registration.reset();
    closeHandle(fresh);
    closeHandle(h);
}

TEST_F(HidDeviceTest, CloseCancelsABlockedRead) {
    const Handle h = open(kScanner);
    std::atomic<uint32_t> outcome{0};
    std::thread reader([&] {
        char report[65];
        uint32_t bytes = 0;
        Overlapped ov;
        uint32_t rc = hidReadFile(h, report, sizeof report, &bytes, &ov);
        if (rc == ERROR_IO_PENDING) rc = getOverlappedResult(h, ov, bytes, true);
        outcome = rc;
    });
    // Waits until the device sees the read pending, so the close meets a queued read rather than
    // racing its start.
    ASSERT_TRUE(eventually([&] { return scanner()->pendingReads() == 1; }));
    closeHandle(h);
    reader.join();
    // The close ends the other thread's read as aborted, not as a failure of the device.
    EXPECT_EQ(outcome.load(), ERROR_OPERATION_ABORTED);
}

TEST_F(HidDeviceTest, FeaturesGoBothWays) {
    const Handle h = open(kScanner);
    // Report 5 on the device; reading it by id copies all 4 bytes back.
    scanner()->setFeature({5, 1, 2, 3});
    char feature[4] = {5};
    EXPECT_TRUE(hidGetFeature(h, feature, sizeof feature));
    EXPECT_EQ(feature[3], 3);
    feature[0] = 6;
    EXPECT_FALSE(hidGetFeature(h, feature, sizeof feature));  // the device knows no report 6
    const char set[3] = {6, 9, 9};
    // Setting report 6 succeeds although the device holds no report 6 to read, and is recorded
    // once.
    EXPECT_TRUE(hidSetFeature(h, set, sizeof set));
    ASSERT_EQ(scanner()->featuresSet().size(), 1u);
    scanner()->failNext(sim::SimHidInterface::Step::SetFeature, ERROR_GEN_FAILURE);
    // The failed set is not counted; featuresSet keeps its single entry.
    EXPECT_FALSE(hidSetFeature(h, set, sizeof set));
    closeHandle(h);
}
