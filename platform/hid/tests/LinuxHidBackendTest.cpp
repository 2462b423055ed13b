// The Linux HID backend under umockdev: a UPS's HID interface in a fake sysfs tree with its /dev/hidraw
// node, whose hidraw ioctls the testbed answers as the kernel would. It is enumerated, its attributes,
// serial and capabilities read, reports read and written, features got and set; unplugging it ends a
// blocked read with ERROR_DEVICE_NOT_CONNECTED, and plugging another brings an arrival notice.
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/DeviceRegistry.h"
#include "platform/device/ScriptedDevice.h"
#include "platform/hid/Hid.h"
#include "platform/hid/LinuxHidBackend.h"
#include "platform/hid/tests/ReportDescriptors.h"
#include "platform/registry/Registry.h"
#include "platform/usbhost/tests/Testbed.h"

using namespace plat;

namespace {

// The USB device every plugged HID interface sits under. SetUp gives it bcdDevice 0300, which the
// attributes test expects back as VersionNumber 0x0300.
constexpr const char* kUsbPath = "/devices/pci0000:00/usb1/1-1";

// What the kernel's hidraw driver answers for one fake node: its identity, serial, report descriptor
// and features. The testbed runs the handler on a thread of its own.
struct FakeHidraw {
    // Identity returned through HIDIOCGRAWINFO. The defaults match the "0003:F5E1:4A10.0001" name
    // that SetUp plugs and kPath names.
    uint16_t vendor = 0xF5E1;
    uint16_t product = 0x4A10;
    // Served by the uniq ioctl and also written into the udev properties as HID_UNIQ by plug(), so
    // the serial can be found either way.
    std::string uniq = "SC0001";
    std::vector<uint8_t> descriptor = hidfixtures::kVendorScanner;
    // When false, the uniq request fails with ENOTTY, as on a kernel without it.
    bool hasUniqIoctl = true;

    // Guards features and featuresSet, because the handler runs on the testbed's thread while the
    // test body fills or reads them.
    std::mutex lock;
    // Keyed by report id, which is the first byte of the caller's buffer. An id with no entry
    // makes the get fail with EPIPE.
    std::map<uint8_t, std::vector<uint8_t>> features;
    // Every set-feature buffer in arrival order, id byte included.
    std::vector<std::vector<uint8_t>> featuresSet;

    // Signal trampoline: `self` is the FakeHidraw passed to g_signal_connect in plug().
    static gboolean handle(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        return static_cast<FakeHidraw*>(self)->answer(client);
    }

    // The memory the ioctl's argument points at, `size` bytes of it.
    static uint8_t* argument(UMockdevIoctlClient* client, size_t size) {
        // Maps the ioctl's pointer argument into the client's memory, `size` bytes from offset 0.
        // On failure the error is freed and null returned, and each caller then answers EFAULT.
        GError* error = nullptr;
        UMockdevIoctlData* data =
            umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, &error);
        if (!data) {
            g_clear_error(&error);
            return nullptr;
        }
        return data->data;
    }

    // Fixed-size requests are matched exactly first. The uniq and feature requests encode their
    // buffer length in the request code, so they are matched by type 'H' and number, and _IOC_SIZE
    // gives that length.
    gboolean answer(UMockdevIoctlClient* client) {
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        const size_t size = _IOC_SIZE(request);
        // Completes the client's ioctl with a return value and errno; TRUE tells the signal that
        // the request was handled.
        auto done = [&](int result, int error) {
            umockdev_ioctl_client_complete(client, result, error);
            return TRUE;
        };
        if (request == HIDIOCGRAWINFO) {
            auto* info = reinterpret_cast<hidraw_devinfo*>(argument(client, sizeof(hidraw_devinfo)));
            if (!info) return done(-1, EFAULT);
            info->bustype = 3;
            // hidraw_devinfo's ids are signed, so 0xF5E1 is stored with the same bits as a
            // negative int16_t.
            info->vendor = static_cast<int16_t>(vendor);
            info->product = static_cast<int16_t>(product);
            return done(0, 0);
        }
        if (request == HIDIOCGRDESCSIZE) {
            auto* out = argument(client, sizeof(int));
            if (!out) return done(-1, EFAULT);
            const int n = static_cast<int>(descriptor.size());
            std::memcpy(out, &n, sizeof n);
            return done(0, 0);
        }
        if (request == HIDIOCGRDESC) {
            auto* out = reinterpret_cast<hidraw_report_descriptor*>(
                argument(client, sizeof(hidraw_report_descriptor)));
            if (!out) return done(-1, EFAULT);
            // The caller sets out->size to how many bytes it wants, normally the value from
            // HIDIOCGRDESCSIZE. Asking for more than the descriptor holds fails with EINVAL.
            if (out->size > descriptor.size()) return done(-1, EINVAL);
            std::memcpy(out->value, descriptor.data(), out->size);
            return done(0, 0);
        }
        if (_IOC_TYPE(request) != 'H') return done(-1, ENOTTY);
        // Only the read direction is served; another direction with this number falls through to
        // the checks below and ends in ENOTTY.
        if (_IOC_NR(request) == _IOC_NR(HIDIOCGRAWUNIQ(0)) && _IOC_DIR(request) == _IOC_READ) {
            if (!hasUniqIoctl) return done(-1, ENOTTY);
            auto* out = argument(client, size);
            if (!out) return done(-1, EFAULT);
            // Zeroes the buffer, then copies at most size-1 bytes so the string stays terminated.
            // The result counts the terminator: "SC0001" into a 256-byte buffer returns 7.
            std::memset(out, 0, size);
            std::memcpy(out, uniq.data(), std::min(uniq.size(), size - 1));
            return done(static_cast<int>(std::min(uniq.size() + 1, size)), 0);
        }
        if (_IOC_NR(request) == _IOC_NR(HIDIOCGFEATURE(0))) {
            auto* buffer = argument(client, size);
            if (!buffer || size == 0) return done(-1, EFAULT);
            std::lock_guard guard(lock);
            // buffer[0] names the report. The stored bytes, id byte first, are copied back, cut to
            // the buffer's size: a 4-byte stored feature read into a 4-byte buffer returns 4.
            auto it = features.find(buffer[0]);
            if (it == features.end()) return done(-1, EPIPE);  // the device stalls
            const size_t n = std::min(size, it->second.size());
            std::memcpy(buffer, it->second.data(), n);
            return done(static_cast<int>(n), 0);
        }
        if (_IOC_NR(request) == _IOC_NR(HIDIOCSFEATURE(0))) {
            auto* buffer = argument(client, size);
            if (!buffer || size == 0) return done(-1, EFAULT);
            std::lock_guard guard(lock);
            // Records the whole buffer as sent and answers that every byte was taken.
            featuresSet.emplace_back(buffer, buffer + size);
            return done(static_cast<int>(size), 0);
        }
        return done(-1, ENOTTY);
    }
};

class LinuxHidBackendTest : public ::testing::Test {
  protected:
    // Ancestors are added top down (bus, then the USB device with bcdDevice, then the interface)
    // before plug() adds the HID device beneath them. The backend starts only after hidraw0
    // exists; the first test expects it in the set without waiting.
    void SetUp() override {
        // The USB device above the interface: its version is the interface's.
        ASSERT_FALSE(
            bed_.add("/devices/pci0000:00/usb1", "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: busnum=1\n")
                .empty());
        ASSERT_FALSE(
            bed_.add(kUsbPath, "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: bcdDevice=0300\n").empty());
        ASSERT_FALSE(
            bed_.add(std::string(kUsbPath) + "/1-1:1.0", "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n")
                .empty());
        node_ = plug(fake_, "0003:F5E1:4A10.0001", "hidraw0");
        ASSERT_FALSE(node_.empty());
        ASSERT_EQ(startLinuxHidBackend(), 0u);
    }
    // Handles opened through open() are closed before the backend stops, and the ioctl handlers
    // are released only after it has stopped.
    void TearDown() override {
        for (Handle h : handles_) closeHandle(h);
        stopLinuxHidBackend();
        for (auto* h : handlers_) g_object_unref(h);
    }

    // Adds a HID device with its hidraw node, answered by `fake`; the node's /sys path.
    std::string plug(FakeHidraw& fake, const std::string& hid, const std::string& node) {
        // The HID device goes under the interface, and its hidraw node under the HID device.
        // HID_UNIQ carries the serial on the udev side.
        const std::string hidPath = std::string(kUsbPath) + "/1-1:1.0/" + hid;
        if (bed_.add(hidPath, "E: SUBSYSTEM=hid\nE: HID_UNIQ=" + fake.uniq + "\n").empty()) return {};
        const std::string sys =
            bed_.add(hidPath + "/hidraw/" + node,
                     "N: " + node + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" + node + "\n");
        if (sys.empty()) return {};
        // The handler keeps `fake` by address; fake_ and second_ are fixture members, so they live
        // as long as the test.
        UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(&FakeHidraw::handle), &fake);
        GError* error = nullptr;
        // If attaching fails, the handler is dropped and an empty path is returned, which callers
        // assert against.
        if (!umockdev_testbed_attach_ioctl(bed_.get(), ("/dev/" + node).c_str(), handler, &error)) {
            g_clear_error(&error);
            g_object_unref(handler);
            return {};
        }
        handlers_.push_back(handler);
        // The add uevent comes only after the handler is attached, so anything reacting to it can
        // already query the node.
        bed_.uevent(sys, "add");
        return sys;
    }

    // Access 0 is a query-only open. Each handle obtained is recorded so that TearDown closes it.
    Handle open(const std::string& path, uint32_t access = GENERIC_READ | GENERIC_WRITE) {
        Handle h = kNullHandle;
        EXPECT_EQ(createFile(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, true, h), 0u);
        if (h != kNullHandle) handles_.push_back(h);
        return h;
    }

    // The backend's name for the interface: "\\.\HID#" (escaped here) followed by the HID device's
    // sysfs name.
    static constexpr const char* kPath = "\\\\.\\HID#0003:F5E1:4A10.0001";

    vesktest::Testbed bed_;
    FakeHidraw fake_;
    FakeHidraw second_;
    std::string node_;
    std::vector<UMockdevIoctlBase*> handlers_;
    std::vector<Handle> handles_;
};

// Waits (with a generous deadline) until the condition holds.
template <typename F>
bool eventually(F f) {
    // Polls every 2 ms; returns false only once 20 seconds pass without the condition holding.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

TEST_F(LinuxHidBackendTest, InterfaceIsEnumeratedWithItsAttributesSerialAndCapabilities) {
    // Exactly one: the interface plugged in SetUp.
    const HidInterfaceSet set = hidGetInterfaceSet();
    ASSERT_EQ(set.size(), 1u);
    std::string path;
    ASSERT_EQ(set.path(0, path), 0u);
    EXPECT_EQ(path, kPath);

    // As the HID adapter manager asks: a query-only open.
    const Handle h = open(path, 0);
    // VersionNumber comes from the parent USB device's bcdDevice, not from the hidraw node.
    HIDD_ATTRIBUTES a;
    ASSERT_TRUE(hidGetAttributes(h, a));
    EXPECT_EQ(a.VendorID, 0xF5E1);
    EXPECT_EQ(a.ProductID, 0x4A10);
    EXPECT_EQ(a.VersionNumber, 0x0300);

    char16_t serial[32];
    // The size is in bytes: 64 for 32 char16_t.
    ASSERT_TRUE(hidGetSerialNumberString(h, serial, sizeof serial));
    EXPECT_EQ(std::u16string(serial), u"SC0001");

    PHIDP_PREPARSED_DATA data = nullptr;
    ASSERT_TRUE(hidGetPreparsedData(h, data));
    HIDP_CAPS caps;
    EXPECT_EQ(hidpGetCaps(data, caps), HIDP_STATUS_SUCCESS);
    // These come from the kVendorScanner descriptor. The 65-byte lengths count the report id byte
    // in front of a 64-byte report.
    EXPECT_EQ(caps.UsagePage, 0xFF45);
    EXPECT_EQ(caps.InputReportByteLength, 65);
    EXPECT_EQ(caps.OutputReportByteLength, 65);
    hidFreePreparsedData(data);
}

TEST_F(LinuxHidBackendTest, SerialComesFromUdevWhenTheKernelHasNoUniqIoctl) {
    // With the ioctl refused, "SC0001" can only come from the HID_UNIQ property that plug() wrote.
    fake_.hasUniqIoctl = false;
    const Handle h = open(kPath, 0);
    char16_t serial[32];
    ASSERT_TRUE(hidGetSerialNumberString(h, serial, sizeof serial));
    EXPECT_EQ(std::u16string(serial), u"SC0001");
}

TEST_F(LinuxHidBackendTest, ReportsOfADeviceWithoutNumberedReportsGetAZeroIdByte) {
    const Handle h = open(kPath);
    // The testbed's end of /dev/hidraw0: writing to it delivers a report to the backend's reader,
    // and reading from it shows what the backend wrote.
    const int device = bed_.nodeFd("/dev/hidraw0");
    ASSERT_GE(device, 0);

    // A read waits for the device's next report.
    std::vector<uint8_t> in(65, 0xEE);
    Overlapped ov;
    uint32_t bytes = 0;
    // No report is waiting yet, so the read stays pending.
    ASSERT_EQ(hidReadFile(h, in.data(), 65, &bytes, &ov), ERROR_IO_PENDING);
    std::vector<uint8_t> report(64);
    for (size_t i = 0; i < report.size(); ++i) report[i] = static_cast<uint8_t>(i + 1);
    // 64 bytes go in and 65 come out. kVendorScanner has no report ids, so a 0 id byte is put in
    // front: `in` ends as 0 followed by 1..64, and none of the 0xEE fill is left.
    ASSERT_EQ(::write(device, report.data(), report.size()), 64);
    ASSERT_EQ(getOverlappedResult(h, ov, bytes, true), 0u);
    ASSERT_EQ(bytes, 65u);
    EXPECT_EQ(in[0], 0);
    EXPECT_TRUE(std::equal(report.begin(), report.end(), in.begin() + 1));

    // An output report goes to the node as given, its 0 id byte first.
    std::vector<uint8_t> out(65, 0);
    out[1] = 0x1B;
    out[64] = 0x7F;
    ASSERT_EQ(hidWriteFile(h, out.data(), 65, &bytes, nullptr), 0u);
    EXPECT_EQ(bytes, 65u);
    std::vector<uint8_t> seen(65);
    size_t got = 0;
    // The node may hand over the 65 bytes in more than one read, so reading loops until all have
    // arrived.
    while (got < seen.size()) {
        const ssize_t n = ::read(device, seen.data() + got, seen.size() - got);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(seen, out);
}

TEST_F(LinuxHidBackendTest, ReportsOfADeviceWithNumberedReportsComeAsTheyAre) {
    // A second identity with a numbered-report descriptor; its reports carry their own id byte.
    second_.product = 0x4520;
    second_.descriptor = hidfixtures::kNumberedDisplay;
    ASSERT_FALSE(plug(second_, "0003:F5E1:4520.0002", "hidraw1").empty());
    // The second node becomes known through its add uevent, so the test waits until the set holds
    // both.
    ASSERT_TRUE(eventually([] { return hidGetInterfaceSet().size() == 2; }));
    const Handle h = open("\\\\.\\HID#0003:F5E1:4520.0002");
    const int device = bed_.nodeFd("/dev/hidraw1");
    ASSERT_GE(device, 0);
    std::vector<uint8_t> in(8, 0xEE);
    Overlapped ov;
    uint32_t bytes = 0;
    ASSERT_EQ(hidReadFile(h, in.data(), 8, &bytes, &ov), ERROR_IO_PENDING);
    // The first byte, 2, is the report id. Six bytes go in and six come out, with nothing put in
    // front.
    const uint8_t report[6] = {2, 0x21, 0x43, 0x65, 0x87, 0xA9};
    ASSERT_EQ(::write(device, report, sizeof report), 6);
    ASSERT_EQ(getOverlappedResult(h, ov, bytes, true), 0u);
    ASSERT_EQ(bytes, 6u);
    EXPECT_TRUE(std::equal(report, report + 6, in.begin()));
}

TEST_F(LinuxHidBackendTest, ANodeThatHangsUpEndsItsReadsAsNotConnected) {
    // The kernel's side of an unplug, before udev tells of it: the node hangs up.
    const Handle h = open(kPath);
    std::vector<uint8_t> in(65);
    Overlapped ov;
    uint32_t bytes = 0;
    ASSERT_EQ(hidReadFile(h, in.data(), 65, &bytes, &ov), ERROR_IO_PENDING);
    const int device = bed_.nodeFd("/dev/hidraw0");
    ASSERT_GE(device, 0);
    ::close(device);
    // Both the pending read and a later plain read fail with ERROR_DEVICE_NOT_CONNECTED.
    EXPECT_EQ(getOverlappedResult(h, ov, bytes, true), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(hidReadFile(h, in.data(), 65, &bytes, nullptr), ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(LinuxHidBackendTest, ABusServedAlreadyIsNotTakenOver) {
    // Stops the backend that SetUp started and registers another backend under "KIVHIDBUS".
    // Starting again then finds the bus served, and the path stays unknown to createFile.
    stopLinuxHidBackend();
    auto other = std::make_shared<ScriptedDevice>();
    ScopedDeviceBackend simulated("KIVHIDBUS", other);
    EXPECT_EQ(startLinuxHidBackend(), ERROR_ALREADY_EXISTS);
    Handle h = kNullHandle;
    EXPECT_EQ(createFile(kPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, false, h), ERROR_FILE_NOT_FOUND);
}

TEST_F(LinuxHidBackendTest, FeaturesAreGotAndSetByReportId) {
    const Handle h = open(kPath);
    // The entry for report id 0; the zero first byte of `feature` asks for it.
    fake_.features[0] = {0, 0x11, 0x22, 0x33};
    uint8_t feature[4] = {0, 0, 0, 0};
    ASSERT_TRUE(hidGetFeature(h, feature, sizeof feature));
    EXPECT_EQ(feature[1], 0x11);
    EXPECT_EQ(feature[3], 0x33);
    // Report id 5 has no entry, so the fake answers EPIPE.
    uint8_t unknown[4] = {5, 0, 0, 0};
    EXPECT_FALSE(hidGetFeature(h, unknown, sizeof unknown));  // the device refuses the report

    const uint8_t set[3] = {0, 0xAB, 0xCD};
    ASSERT_TRUE(hidSetFeature(h, set, sizeof set));
    // The lock is needed because the set was recorded on the testbed's thread.
    std::lock_guard guard(fake_.lock);
    ASSERT_EQ(fake_.featuresSet.size(), 1u);
    EXPECT_EQ(fake_.featuresSet[0], std::vector<uint8_t>(set, set + 3));
}

TEST_F(LinuxHidBackendTest, UnplugDuringABlockedReadEndsItAsNotConnected) {
    const Handle h = open(kPath);
    std::vector<uint8_t> in(65);
    Overlapped ov;
    uint32_t bytes = 0;
    ASSERT_EQ(hidReadFile(h, in.data(), 65, &bytes, &ov), ERROR_IO_PENDING);

    // Removal is announced before the node's sysfs entry goes. Afterwards the read ends and the
    // interface set is empty.
    bed_.uevent(node_, "remove");
    bed_.remove(node_);
    EXPECT_EQ(getOverlappedResult(h, ov, bytes, true), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(hidReadFile(h, in.data(), 65, &bytes, nullptr), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(hidGetInterfaceSet().size(), 0u);
}

TEST_F(LinuxHidBackendTest, ClosingTheFileEndsItsPendingReadAsAborted) {
    Handle h = kNullHandle;
    // Opened without open(), so TearDown does not close the handle a second time.
    ASSERT_EQ(createFile(kPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true, h),
              0u);
    std::vector<uint8_t> in(65);
    Overlapped ov;
    uint32_t bytes = 0;
    ASSERT_EQ(hidReadFile(h, in.data(), 65, &bytes, &ov), ERROR_IO_PENDING);
    closeHandle(h);
    // Closing with the read outstanding ends it as aborted rather than leaving it pending.
    EXPECT_EQ(getOverlappedResult(h, ov, bytes, true), ERROR_OPERATION_ABORTED);
}

TEST_F(LinuxHidBackendTest, PluggingAnInterfaceBringsAnArrivalNotice) {
    std::mutex lock;
    std::condition_variable told;
    int notices = 0;
    std::unique_ptr<HidArrivalRegistration> registration;
    // The notice can arrive on another thread, so it counts under `lock` and wakes the waiter.
    ASSERT_EQ(hidRegisterArrival(
                  [&] {
                      std::lock_guard guard(lock);
                      ++notices;
                      told.notify_all();
                  },
                  registration),
              0u);

    second_.product = 0x4554;
    second_.uniq = "UP0001";
    ASSERT_FALSE(plug(second_, "0003:F5E1:4554.0002", "hidraw1").empty());
    {
        std::unique_lock guard(lock);
        // The predicate guards against a notice that arrives before the wait starts.
        ASSERT_TRUE(told.wait_for(guard, std::chrono::seconds(30), [&] { return notices > 0; }));
    }
    const HidInterfaceSet set = hidGetInterfaceSet();
    ASSERT_EQ(set.size(), 2u);
    const Handle h = open("\\\\.\\HID#0003:F5E1:4554.0002", 0);
    HIDD_ATTRIBUTES a;
    ASSERT_TRUE(hidGetAttributes(h, a));
    EXPECT_EQ(a.ProductID, 0x4554);
    // Dropped before the locals captured by the callback go out of scope.
    registration.reset();
}

TEST(HidBackendChoice, TheEnvironmentOverridesTheRegistrySettingAndTheSimulatedBusIsTheDefault) {
    // The pid in the name keeps concurrent test runs from sharing a store.
    const auto store =
        std::filesystem::temp_directory_path() / ("vesk-hidchoice-" + std::to_string(::getpid()) + ".dat");
    std::filesystem::remove(store);
    // An empty store holds no HidBackend setting, and no variable is set, so the default shows:
    // Simulated.
    regSetStorePath(store);
    unsetenv("VESK_HID_BACKEND");
    EXPECT_EQ(hidBackendKind(), HidBackendKind::Simulated);
    Handle key = kNullHandle;
    ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "Software\\ZUN\\Vesk", key), 0u);
    // The registry value alone selects Linux.
    regSetString(key, "HidBackend", "linux");
    EXPECT_EQ(hidBackendKind(), HidBackendKind::Linux);
    // The environment variable wins over the registry value.
    setenv("VESK_HID_BACKEND", "simulated", 1);
    EXPECT_EQ(hidBackendKind(), HidBackendKind::Simulated);
    unsetenv("VESK_HID_BACKEND");
    regCloseKey(key);
    // Restores the default store before the temporary files are removed.
    regSetStorePath({});
    std::filesystem::remove(store);
    std::filesystem::remove(store.string() + ".lock");  // the store's writers' lock beside it
}
