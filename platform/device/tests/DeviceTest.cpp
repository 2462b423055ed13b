// The device namespace over the scripted device: names and sharing, synchronous and overlapped
// requests, what reaches the caller's buffer, and how close, cancel and a vanished backend end
// pending requests.
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>

#include "platform/device/Device.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/device/ScriptedDevice.h"
#include "platform/sync/Sync.h"

namespace plat {
namespace {

// Each call gives a new name: the process id, then a counter that goes up by one. For example, pid
// 1234 gives TESTDEV1234X0 and then TESTDEV1234X1, so two registrations in one run never share a
// name.
std::string uniqueDeviceName() {
    static std::atomic<int> counter{0};
    return "TESTDEV" + std::to_string(getpid()) + "X" + std::to_string(counter++);
}

constexpr uint32_t kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr uint32_t kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr uint32_t kCode = 0x83000034;

// Each test gets a new scripted device, registered under its own name for the test's lifetime, and
// a manual-reset event that starts unset.
class DeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // registration_ is built before SetUp runs, so its result can only be checked here; a
        // failed registration stops the test before any open.
        ASSERT_EQ(registration_.result(), 0u);
        ASSERT_EQ(createEvent(nullptr, true, false, event_), 0u);
    }
    void TearDown() override { closeHandle(event_); }

    std::string path() const { return "\\\\.\\" + name_; }
    Handle open(bool overlapped) {
        Handle h = kNullHandle;
        EXPECT_EQ(createFile(path(), kReadWrite, kShareAll, overlapped, h), 0u);
        return h;
    }
    // A zero timeout polls the event without waiting on it.
    bool eventSet() const { return waitForSingleObject(event_, 0) == WAIT_OBJECT_0; }

    const std::string name_ = uniqueDeviceName();
    std::shared_ptr<ScriptedDevice> device_ = std::make_shared<ScriptedDevice>();
    // This member must stay declared after name_ and device_, because it is initialised from both;
    // it is destroyed first, so the name is unregistered before the device goes.
    ScopedDeviceBackend registration_{name_, device_};
    Handle event_ = kNullHandle;
};

TEST_F(DeviceTest, NamesResolveWithoutCaseAndRefuseWhatIsNoDevice) {
    std::string lower = name_;
    // The name is lower-cased so that the first case shows lookup ignores case.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        std::string name;
        uint32_t expected;
    };
    // Only "\\.\" followed by a registered name with no separator after it opens. A bare name, an
    // empty name, or a backslash or slash after the name gives ERROR_INVALID_NAME; an unregistered
    // name gives ERROR_FILE_NOT_FOUND.
    const Case cases[] = {
        {"\\\\.\\" + lower, ERROR_SUCCESS},
        {"\\\\.\\NOSUCHDEVICE" + name_, ERROR_FILE_NOT_FOUND},
        {name_, ERROR_INVALID_NAME},
        {"\\\\.\\", ERROR_INVALID_NAME},
        {"\\\\.\\" + name_ + "\\x", ERROR_INVALID_NAME},
        {"\\\\.\\" + name_ + "/x", ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        Handle h = kNullHandle;
        EXPECT_EQ(createFile(c.name, kReadWrite, kShareAll, false, h), c.expected) << c.name;
        // A failed open leaves the handle null, and a successful one sets it.
        EXPECT_EQ(h == kNullHandle, c.expected != 0) << c.name;
        if (h) closeHandle(h);
    }
    // A second registration under a taken name fails and leaves the fixture's backend in place.
    EXPECT_EQ(registerDeviceBackend(name_, std::make_shared<ScriptedDevice>()), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(unregisterDeviceBackend("NOSUCHDEVICE" + name_), ERROR_FILE_NOT_FOUND);

    // The backend's refusal reaches createFile's caller unchanged. opens() is still 1 (the
    // lower-case open above), so the refused open is not counted.
    device_->failNextOpen(ERROR_ACCESS_DENIED);
    Handle h = kNullHandle;
    EXPECT_EQ(createFile(path(), kReadWrite, kShareAll, false, h), ERROR_ACCESS_DENIED);
    EXPECT_EQ(device_->opens(), 1);
}

TEST_F(DeviceTest, SharingOfOpenFiles) {
    struct Case {
        uint32_t firstAccess, firstShare, secondAccess, secondShare;
        uint32_t expected;
    };
    // The second open fails when either file's share mode leaves out access the other asks for.
    // For example, a reader sharing only reads refuses a writer, but admits another reader that
    // shares everything.
    const Case cases[] = {
        {kReadWrite, kShareAll, kReadWrite, kShareAll, ERROR_SUCCESS},
        {kReadWrite, 0, kReadWrite, kShareAll, ERROR_SHARING_VIOLATION},
        {kReadWrite, kShareAll, kReadWrite, 0, ERROR_SHARING_VIOLATION},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, kShareAll, ERROR_SUCCESS},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kShareAll, ERROR_SHARING_VIOLATION},
        // No access rights (the query-only opens of the VxD path) never conflict.
        {kReadWrite, 0, 0, 0, ERROR_SUCCESS},
        {0, 0, kReadWrite, 0, ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        Handle first = kNullHandle, second = kNullHandle;
        ASSERT_EQ(createFile(path(), c.firstAccess, c.firstShare, false, first), 0u);
        EXPECT_EQ(createFile(path(), c.secondAccess, c.secondShare, false, second), c.expected)
            << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess << "/" << c.secondShare;
        // second is only non-null when its open succeeded.
        if (second) closeHandle(second);
        closeHandle(first);
        // Once the first is closed its sharing no longer counts.
        ASSERT_EQ(createFile(path(), c.secondAccess, c.secondShare, false, second), 0u);
        closeHandle(second);
    }
}

TEST_F(DeviceTest, SynchronousRequestCopiesOnlyTheReturnedBytes) {
    // The handler echoes the input with one added to each byte, cut to 3 bytes: 10,20,30,40
    // becomes 11,21,31.
    device_->setHandler([](uint32_t code, std::span<const uint8_t> input) {
        EXPECT_EQ(code, kCode);
        std::vector<uint8_t> reply(input.begin(), input.end());
        for (auto& b : reply) b = static_cast<uint8_t>(b + 1);
        reply.resize(3);
        return ScriptedReply::answer(reply);
    });
    const Handle h = open(false);
    std::array<uint8_t, 8> buffer = {10, 20, 30, 40, 50, 60, 70, 80};
    uint32_t bytes = 99;
    // Input and output share one buffer: 4 bytes go in and up to 8 may come back. Only the 3
    // answered bytes replace its start, so 40 through 80 stay.
    EXPECT_EQ(deviceIoControl(h, kCode, buffer.data(), 4, buffer.data(), 8, &bytes, nullptr), 0u);
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(buffer, (std::array<uint8_t, 8>{11, 21, 31, 40, 50, 60, 70, 80}));
    const auto seen = device_->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].input, (std::vector<uint8_t>{10, 20, 30, 40}));
    // The device sees the room the caller offered (8), not the length it ends up answering.
    EXPECT_EQ(seen[0].outLen, 8u);

    // More bytes than the caller has room for are not written (the count passes as the device gave it);
    // a failed request returns nothing.
    device_->queueReply(ScriptedReply::answer(std::vector<uint8_t>(16, 0xEE)));
    device_->queueReply(ScriptedReply::fail(ERROR_NOT_READY));
    std::array<uint8_t, 4> small = {1, 2, 3, 4};
    std::array<uint8_t, 8> guard = {};
    // 16 bytes answered into room for 2: only the first 2 are written, yet bytes reports 16.
    EXPECT_EQ(deviceIoControl(h, kCode, nullptr, 0, small.data(), 2, &bytes, nullptr), 0u);
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(small, (std::array<uint8_t, 4>{0xEE, 0xEE, 3, 4}));
    // A failing answer sets bytes to 0 and leaves guard untouched.
    EXPECT_EQ(deviceIoControl(h, kCode, nullptr, 0, guard.data(), 8, &bytes, nullptr), ERROR_NOT_READY);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(guard, (std::array<uint8_t, 8>{}));

    // A nonzero input length with no input buffer is refused.
    EXPECT_EQ(deviceIoControl(h, kCode, nullptr, 4, nullptr, 0, &bytes, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(closeHandle(h), 0u);
    EXPECT_EQ(device_->closes(), 1);
    // After closeHandle the handle no longer names a file.
    EXPECT_EQ(deviceIoControl(h, kCode, nullptr, 0, nullptr, 0, &bytes, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceTest, SynchronousRequestWaitsForALateAnswer) {
    // pend keeps the request open until completeNext answers it.
    device_->queueReply(ScriptedReply::pend());
    // Opened overlapped but called without an Overlapped: synchronous as well.
    const Handle h = open(true);
    std::thread answerer([&] {
        // The answer waits until the request has reached the device, so it cannot come before the
        // request pends.
        ASSERT_TRUE(device_->waitForPending(1));
        device_->completeNext(ScriptedReply::answer({7, 7}));
    });
    std::array<uint8_t, 4> buffer = {};
    uint32_t bytes = 0;
    // This blocks until the other thread's completeNext.
    EXPECT_EQ(deviceIoControl(h, kCode, nullptr, 0, buffer.data(), 4, &bytes, nullptr), 0u);
    answerer.join();
    EXPECT_EQ(bytes, 2u);
    // The 2 answered bytes land at the start; the rest of the buffer keeps its zeros.
    EXPECT_EQ(buffer, (std::array<uint8_t, 4>{7, 7, 0, 0}));
    closeHandle(h);
}

TEST_F(DeviceTest, OverlappedRequestPendsAndCompletesLater) {
    const Handle h = open(true);
    // An answer at once: the call succeeds and the event is set as well.
    std::array<uint8_t, 4> buffer = {};
    Overlapped ov;
    ov.event = event_;
    uint32_t bytes = 0;
    device_->queueReply(ScriptedReply::answer({1}));
    // An immediate answer on an overlapped call returns 0 with the count and also sets the event.
    EXPECT_EQ(deviceIoControl(h, kCode, nullptr, 0, buffer.data(), 4, &bytes, &ov), 0u);
    EXPECT_EQ(bytes, 1u);
    EXPECT_TRUE(eventSet());

    // Pending: the set event is reset as the request starts; nothing arrives until the answer.
    device_->queueReply(ScriptedReply::pend());
    buffer = {9, 9, 9, 9};
    // owner is handed to the request and kept alive while it pends; watch expiring after the
    // answer shows that the request let go of it when it ended.
    auto owner = std::make_shared<int>(0);
    std::weak_ptr<int> watch = owner;
    EXPECT_EQ(deviceIoControl(h, kCode, buffer.data(), 4, buffer.data(), 4, &bytes, &ov, std::move(owner)),
              ERROR_IO_PENDING);
    EXPECT_EQ(ov.status, ERROR_IO_PENDING);
    EXPECT_FALSE(eventSet());
    // Without waiting, a request still pending gives ERROR_IO_INCOMPLETE.
    EXPECT_EQ(getOverlappedResult(h, ov, bytes, false), ERROR_IO_INCOMPLETE);
    EXPECT_FALSE(watch.expired());
    // A second request on an Overlapped still in use is refused.
    Overlapped busy = ov;
    EXPECT_EQ(deviceIoControl(h, kCode, nullptr, 0, nullptr, 0, &bytes, &busy), ERROR_INVALID_PARAMETER);

    std::thread answerer([&] { device_->completeNext(ScriptedReply::answer({5, 6, 7})); });
    answerer.join();
    EXPECT_TRUE(eventSet());
    EXPECT_TRUE(watch.expired());
    // 3 answered bytes over the 9s give 5,6,7,9.
    EXPECT_EQ(buffer, (std::array<uint8_t, 4>{5, 6, 7, 9}));
    EXPECT_EQ(getOverlappedResult(h, ov, bytes, true), 0u);
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(ov.status, 0u);
    EXPECT_EQ(ov.information, 3u);

    Overlapped unused;
    // An Overlapped that never carried a request is refused.
    EXPECT_EQ(getOverlappedResult(h, unused, bytes, false), ERROR_INVALID_PARAMETER);
    closeHandle(h);
}

TEST_F(DeviceTest, CloseEndsPendingRequestsEvenWhenTheDeviceCannotCancel) {
    // The loop runs twice, once with a device that honours cancel and once with one that ignores
    // it; the close must end the request either way.
    for (bool deviceCancels : {true, false}) {
        device_->ignoreCancel(!deviceCancels);
        const Handle h = open(true);
        std::array<uint8_t, 4> buffer = {1, 2, 3, 4};
        Overlapped ov;
        ov.event = event_;
        uint32_t bytes = 0;
        device_->queueReply(ScriptedReply::pend());
        ASSERT_EQ(deviceIoControl(h, kCode, nullptr, 0, buffer.data(), 4, &bytes, &ov), ERROR_IO_PENDING);
        const int closesBefore = device_->closes();
        EXPECT_EQ(closeHandle(h), 0u);
        // The backend's close runs once per file.
        EXPECT_EQ(device_->closes(), closesBefore + 1);
        EXPECT_TRUE(eventSet());
        // Even after the close, the Overlapped still reports the abort with 0 bytes.
        EXPECT_EQ(getOverlappedResult(h, ov, bytes, false), ERROR_OPERATION_ABORTED) << deviceCancels;
        EXPECT_EQ(bytes, 0u);
        // A late answer of the device reaches nobody.
        EXPECT_FALSE(device_->completeNext(ScriptedReply::answer({0xAA, 0xAA})));
        EXPECT_EQ(buffer, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    }
    // The device is asked to cancel in both passes, including the one where it ignores the cancel.
    EXPECT_EQ(device_->cancels(), 2);
}

TEST_F(DeviceTest, CloseWakesASynchronousCallerAndCancelIoKeepsTheFile) {
    const Handle h = open(false);
    device_->queueReply(ScriptedReply::pend());
    uint32_t result = 0;
    std::thread caller([&] {
        uint32_t bytes = 0;
        result = deviceIoControl(h, kCode, nullptr, 0, nullptr, 0, &bytes, nullptr);
    });
    // The close happens only once the request pends, so it interrupts a blocked caller rather than
    // racing the call.
    ASSERT_TRUE(device_->waitForPending(1));
    closeHandle(h);
    caller.join();
    EXPECT_EQ(result, ERROR_OPERATION_ABORTED);

    const Handle o = open(true);
    Overlapped ov;
    uint32_t bytes = 0;
    device_->queueReply(ScriptedReply::pend());
    ASSERT_EQ(deviceIoControl(o, kCode, nullptr, 0, nullptr, 0, &bytes, &ov), ERROR_IO_PENDING);
    // cancelIo ends the pending request but keeps the file open, and the same Overlapped then
    // carries a new request that succeeds.
    EXPECT_EQ(cancelIo(o), 0u);
    EXPECT_EQ(getOverlappedResult(o, ov, bytes, false), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(deviceIoControl(o, kCode, nullptr, 0, nullptr, 0, &bytes, &ov), 0u);
    closeHandle(o);
    EXPECT_EQ(cancelIo(o), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceTest, UnregisteredBackendFailsItsFilesWithDeviceNotConnected) {
    // The test uses its own name and device because it ends the registration midway, which the
    // fixture's scoped registration does only at teardown.
    const std::string name = uniqueDeviceName();
    auto device = std::make_shared<ScriptedDevice>();
    ASSERT_EQ(registerDeviceBackend(name, device), 0u);
    Handle h = kNullHandle;
    ASSERT_EQ(createFile("\\\\.\\" + name, kReadWrite, kShareAll, true, h), 0u);
    Overlapped ov;
    ov.event = event_;
    uint32_t bytes = 0;
    device->queueReply(ScriptedReply::pend());
    ASSERT_EQ(deviceIoControl(h, kCode, nullptr, 0, nullptr, 0, &bytes, &ov), ERROR_IO_PENDING);

    // Unregistering closes the backend's open file once, sets the event and fails the pending
    // request with ERROR_DEVICE_NOT_CONNECTED.
    ASSERT_EQ(unregisterDeviceBackend(name), 0u);
    EXPECT_EQ(device->closes(), 1);
    EXPECT_TRUE(eventSet());
    EXPECT_EQ(getOverlappedResult(h, ov, bytes, false), ERROR_DEVICE_NOT_CONNECTED);
    // The surviving handle keeps failing its requests, and the name no longer opens.
    EXPECT_EQ(deviceIoControl(h, kCode, nullptr, 0, nullptr, 0, &bytes, nullptr), ERROR_DEVICE_NOT_CONNECTED);
    Handle again = kNullHandle;
    EXPECT_EQ(createFile("\\\\.\\" + name, kReadWrite, kShareAll, true, again), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(closeHandle(h), 0u);
    // Closing the handle still succeeds but does not reach the backend's close a second time.
    EXPECT_EQ(device->closes(), 1);
}

}  // namespace
}  // namespace plat
