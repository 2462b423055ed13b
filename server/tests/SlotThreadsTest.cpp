// The slot service threads on the injected clock, against a fake communication driver and a fake
// slot service: which threads the slot table starts, what wakes them, and how they stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "contracts/DriverEnvelope.h"
#include "core/channel/chChannel.h"
#include "core/os/caFunctions.h"
#include "core/tests/EventRecorder.h"
#include "core/tests/LogTestSupport.h"
#include "platform/base/ObjectName.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/device/ScriptedDevice.h"
#include "platform/shm/NamedSegment.h"
#include "server/SlotThreads.h"
#include "server/tests/ServerTestSupport.h"

namespace {

using Call = srvtest::FakeSlotService::Call;
using Calls = std::vector<Call>;
using plat::ScriptedDevice;
using plat::ScriptedReply;

constexpr uint32_t kDcsOpen = 0x8300003C;
constexpr uint32_t kDcsClose = 0x83000040;
constexpr uint32_t kDcsSlotTable = 0x83000034;
constexpr uint32_t kDcsWaitInterrupt = 0x83000038;
constexpr int kNT = 3100;

struct SlotRow {
    int slot;
    uint32_t type;
    uint32_t adapterId;
};

// The communication driver: opens and closes, answers the slot table with `rows` (or fails it), and
// leaves every wait for an interrupt pending.
class FakeDriver {
  public:
    explicit FakeDriver(std::vector<SlotRow> rows, bool answerTable = true) {
        dcs_->setHandler([rows, answerTable](uint32_t code, std::span<const uint8_t> in) {
            if (code == kDcsOpen || code == kDcsClose) return ScriptedReply::answer({in[0], in[1]});
            if (code == kDcsWaitInterrupt) return ScriptedReply::pend();
            std::vector<uint8_t> out(in.begin(), in.end());
            out.resize(sizeof(DriverEnvelope));
            const uint32_t status = code == kDcsSlotTable && answerTable ? 0x100 : 0xC105;
            std::memcpy(out.data() + 4, &status, 4);
            for (const SlotRow& row : rows) {
                std::memcpy(out.data() + 8 + 4 * row.slot, &row.adapterId, 4);
                std::memcpy(out.data() + 8 + 36 + 4 * row.slot, &row.type, 4);
                std::memcpy(out.data() + 8 + 72 + 4 * row.slot, &status, 4);
            }
            out.resize(8 + 108);
            return ScriptedReply::answer(out);
        });
        EXPECT_EQ(name_.result(), 0u);
        EXPECT_EQ(chDevOpen("\\\\.\\KIVDCS$", channel_), 0);
    }
    ~FakeDriver() { chDevClose(channel_); }
    plat::Handle channel() const { return channel_; }
    ScriptedDevice& device() { return *dcs_; }

  private:
    std::shared_ptr<ScriptedDevice> dcs_ = std::make_shared<ScriptedDevice>();
    plat::ScopedDeviceBackend name_{"KIVDCS", dcs_};
    plat::Handle channel_ = plat::kNullHandle;
};

size_t Count(const Calls& calls, const Call& call) {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

TEST(SlotThreads, TheSlotTableDecidesWhichThreadsRun) {
    struct Case {
        const char* what;
        std::vector<SlotRow> rows;
        bool answered;
        bool usbHost;
        std::vector<std::pair<int, uint16_t>> threads;  // slot, type
        const char* printed;
    };
    const Case cases[] = {
        {"adapters answered",
         {{3, 2, 0x1234}, {5, 7, 0x55}},
         true,
         false,
         {{0, 1}, {3, 2}},
         "Slot=3, AdapterID=0x1234, SlotType=2, rc=0x100\n"},
        {"no adapter answering",
         {{3, 2, 0x1234}},
         false,
         false,
         {{0, 1}},
         "Slot=0, AdapterID=0xf803, SlotType=1\n"},
        {"with a USB host controller",
         {},
         false,
         true,
         {{0, 1}, {8, 4}},
         "Slot=8, AdapterID=0xeeee, SlotType=4\nSlot=0, AdapterID=0xf803, SlotType=1\n"},
    };
    for (const Case& c : cases) {
        plat::ScopedManualClock clock;
        logtest::DebugCapture debug;
        FakeDriver driver(c.rows, c.answered);
        auto hcd = std::make_shared<ScriptedDevice>();
        std::optional<plat::ScopedDeviceBackend> usb;
        if (c.usbHost) usb.emplace("HCD0", hcd);
        srvtest::FakeSlotService service;
        SlotThreads threads(service, kNT);
        srvtest::StopThreadsAtExit stopAtExit(threads, service, *clock);
        threads.StartSlotThreads(driver.channel(), 0);
        for (int slot = 0; slot < SlotThreads::kSlotCount; ++slot) {
            const auto want = std::find_if(c.threads.begin(), c.threads.end(),
                                           [&](const auto& t) { return t.first == slot; });
            const SlotThreadRow* row = threads.Row(slot);
            ASSERT_EQ(row != nullptr, want != c.threads.end()) << c.what << " slot " << slot;
            if (row) {
                EXPECT_EQ(row->slotType, want->second) << c.what << " slot " << slot;
            }
        }
        EXPECT_NE(debug.text().find(c.printed), std::string::npos) << c.what << "\n" << debug.text();

        srvtest::ClockTicker ticker(*clock, 10);
        const SlotThreads::StopOutcome stopped = threads.StopSlotThreads();
        EXPECT_EQ(stopped.stillRunning, 0) << c.what;
        EXPECT_LT(stopped.rounds, SlotThreads::kStopRounds) << c.what;
        EXPECT_FALSE(threads.AnyRunning()) << c.what;
    }
}

TEST(SlotThreads, PlanarAndUsbThreadsServiceAtOnceThenOnTimeOutAndOnSignal) {
    for (const int slot : {0, 8}) {
        plat::ScopedManualClock clock;
        FakeDriver driver({});
        auto hcd = std::make_shared<ScriptedDevice>();
        plat::ScopedDeviceBackend usb("HCD0", hcd);
        srvtest::FakeSlotService service;
        SlotThreads threads(service, kNT);
        srvtest::StopThreadsAtExit stopAtExit(threads, service, *clock);
        threads.StartSlotThreads(driver.channel(), 0);

        // The first round services at once, as after an interrupt.
        ASSERT_TRUE(service.waitFor([&](const Calls& calls) { return Count(calls, {'S', slot, 1}) == 1; }));
        // A quiet 100 ms services with 0.
        ASSERT_TRUE(service.stepUntil(*clock, 100, [&](const Calls& calls) {
            return Count(calls, {'S', slot, 0}) >= 1;
        }));
        // A signal (for the USB slot: a device arrival) services with 1 again.
        ASSERT_TRUE(threads.SignalSlot(slot));
        ASSERT_TRUE(service.waitFor([&](const Calls& calls) { return Count(calls, {'S', slot, 1}) == 2; }));
        if (slot == 8) {
            // Each interrupt is traced; the window is registered for HID arrivals once.
            ASSERT_TRUE(service.waitFor([](const Calls& calls) { return Count(calls, {'T', 0, 0}) == 2; }));
            EXPECT_EQ(Count(service.calls(), {'H', 0, 0}), 1u);
        }

        srvtest::ClockTicker ticker(*clock, 10);
        EXPECT_EQ(threads.StopSlotThreads().stillRunning, 0);
        EXPECT_EQ(Count(service.calls(), {'A', slot, 0}), 0u);  // only adapter threads stop an adapter
        EXPECT_FALSE(threads.SignalSlot(slot));                 // its event went with it
    }
}

// A file planted under the slot event's old name before the server came: the event has no name, so the
// slot is served all the same, and the file is never used, written or removed.
TEST(SlotThreads, AFilePlantedUnderTheSlotEventsOldNameDoesNotKeepTheSlotUnserved) {
    std::string key;
    ASSERT_EQ(plat::objectKey("KIVCTRL_SLOT_0", key), 0u);
    const std::string path = std::string(plat::kSharedMemoryDirectory) + key;
    std::vector<uid_t> owners{geteuid()};
    if (geteuid() == 0) owners.push_back(65534);
    for (const uid_t owner : owners) {
        SCOPED_TRACE(owner);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        const std::string planted(8192, 'P');
        ASSERT_EQ(::write(fd, planted.data(), planted.size()), static_cast<ssize_t>(planted.size()));
        ASSERT_EQ(::fchown(fd, owner, owner), 0);
        ASSERT_EQ(::fchmod(fd, 0666), 0);
        ::close(fd);

        EventRecorder recorder;
        plat::ScopedManualClock clock;
        FakeDriver driver({});
        srvtest::FakeSlotService service;
        SlotThreads threads(service, kNT);
        srvtest::StopThreadsAtExit stopAtExit(threads, service, *clock);
        threads.StartSlotThreads(driver.channel(), 0);
        ASSERT_TRUE(service.waitFor([](const Calls& calls) { return Count(calls, {'S', 0, 1}) == 1; }));
        // A quiet round first, so that the signal below comes after the first one was reset.
        ASSERT_TRUE(service.stepUntil(*clock, 100, [](const Calls& calls) {
            return Count(calls, {'S', 0, 0}) >= 1;
        }));
        ASSERT_TRUE(threads.SignalSlot(0));
        ASSERT_TRUE(service.waitFor([](const Calls& calls) { return Count(calls, {'S', 0, 1}) == 2; }));
        const auto events = recorder.events();
        EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
            return e.eventId == kEventNamedObjectNotOurs;
        }));
        EXPECT_EQ(logtest::readFile(path), planted);
        ::unlink(path.c_str());
    }
}

TEST(SlotThreads, AdapterThreadServicesOnItsInterruptAndAfterQuietWaits) {
    plat::ScopedManualClock clock;
    FakeDriver driver({{3, 2, 0x1234}});
    srvtest::FakeSlotService service;
    SlotThreads threads(service, kNT);
    srvtest::StopThreadsAtExit stopAtExit(threads, service, *clock);
    threads.StartSlotThreads(driver.channel(), 0);

    ASSERT_TRUE(driver.device().waitForPending(1));
    ASSERT_TRUE(service.stepUntil(*clock, 100, [](const Calls& calls) {
        return Count(calls, {'S', 3, 0}) >= 1;
    }));
    EXPECT_EQ(Count(service.calls(), {'S', 3, 1}), 0u);
    // The driver completes the wait: one service with 1, and the next wait goes out.
    ASSERT_TRUE(driver.device().completeNext(ScriptedReply::answer()));
    ASSERT_TRUE(service.waitFor([](const Calls& calls) { return Count(calls, {'S', 3, 1}) == 1; }));
    ASSERT_TRUE(driver.device().waitForPending(1));
    const auto seen = driver.device().requests();
    const auto waits =
        std::count_if(seen.begin(), seen.end(), [](const auto& r) { return r.code == kDcsWaitInterrupt; });
    EXPECT_EQ(waits, 2);

    srvtest::ClockTicker ticker(*clock, 10);
    EXPECT_EQ(threads.StopSlotThreads().stillRunning, 0);
    EXPECT_EQ(driver.device().pendingCount(), 0u);  // the close ended the pending wait
}

TEST(SlotThreads, AdapterThreadStopsItsAdapterAndServicesUntilItHasStopped) {
    struct Case {
        int stoppedAt;
        size_t calls;
    };
    for (const Case c : {Case{4, 4}, Case{0, 151}}) {
        plat::ScopedManualClock clock;
        FakeDriver driver({{3, 2, 0x1234}});
        srvtest::FakeSlotService service;
        service.stoppedAt = c.stoppedAt;
        SlotThreads threads(service, kNT);
        srvtest::StopThreadsAtExit stopAtExit(threads, service, *clock);
        threads.StartSlotThreads(driver.channel(), 0);
        ASSERT_TRUE(driver.device().waitForPending(1));
        // The planar thread's first service too, so that it cannot fall among the adapter's below.
        ASSERT_TRUE(service.waitFor([](const Calls& calls) { return Count(calls, {'S', 0, 1}) == 1; }));

        // The clock moves with the adapter's thread: a pause of 10 ms passes once the thread has served
        // and gone to sleep, then freely once it has served its last. The stop's rounds and its bounded
        // wait thus see the adapter served at its own pace, however slowly a loaded machine runs it.
        std::atomic<bool> stopped{false};
        std::thread pace([&] {
            int stepped = 0;
            while (!stopped) {
                const int served = service.callsSinceStop();
                if (served >= static_cast<int>(c.calls) ||
                    (served > stepped && plat::asleepOnManualClock(service.stoppingThread()))) {
                    clock->advance(10);
                    stepped = served;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        EXPECT_EQ(threads.StopSlotThreads().stillRunning, 0);
        stopped = true;
        pace.join();
        const Calls calls = service.calls();
        const auto stop = std::find(calls.begin(), calls.end(), Call{'A', 3, 0});
        ASSERT_NE(stop, calls.end());
        EXPECT_EQ(std::count(stop, calls.end(), Call{'A', 3, 0}), 1);
        EXPECT_EQ(Calls(stop + 1, calls.end()), Calls(c.calls, Call{'S', 3, 1})) << c.stoppedAt;
    }
}

TEST(SlotThreads, StopGivesUpOnAThreadThatNeverEnds) {
    plat::ScopedManualClock clock;
    FakeDriver driver({});
    srvtest::FakeSlotService service;
    SlotThreads threads(service, kNT);
    srvtest::StopThreadsAtExit stopAtExit(threads, service, *clock);
    threads.StartSlotThreads(driver.channel(), 0);
    ASSERT_TRUE(service.waitFor([](const Calls& calls) { return Count(calls, {'S', 0, 1}) == 1; }));
    // Back in its wait (a signal during a service is reset with it), the thread takes the next signal.
    ASSERT_TRUE(service.stepUntil(*clock, 100, [](const Calls& calls) {
        return Count(calls, {'S', 0, 0}) >= 1;
    }));

    service.blockNext();
    ASSERT_TRUE(threads.SignalSlot(0));
    ASSERT_TRUE(service.waitUntilBlocked());
    {
        srvtest::ClockTicker ticker(*clock, 20);
        const SlotThreads::StopOutcome stopped = threads.StopSlotThreads();
        EXPECT_EQ(stopped.rounds, SlotThreads::kStopRounds);
        EXPECT_EQ(stopped.stillRunning, 1);
    }
    EXPECT_TRUE(threads.AnyRunning());

    // Once the library lets it go, the thread sees its stop request and ends on its own.
    service.release();
    for (int i = 0; i < 10'000 && threads.AnyRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(threads.AnyRunning());
    EXPECT_EQ(threads.Row(0)->exited.load(), 1);
}

}  // namespace
