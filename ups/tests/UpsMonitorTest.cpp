// The UPS monitor in this process over a simulated HID bus: alarms start the user interface once per
// alarm, a shutdown status ends the program, a missing user interface ends it at once, arrivals within
// the rescan's ten seconds give one rescan (on a stepped clock), an eleventh UPS is left out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <mutex>

#include "platform/testsupport/ManualClock.h"
#include "platform/ui/Ui.h"
#include "ups/UpsMonitor.h"
#include "ups/tests/UpsFixture.h"

namespace {

using upstest::Eventually;

// The monitor run on a thread of its own, with the user-interface starts recorded.
class MonitorRun {
  public:
    MonitorRun(std::vector<std::string> serials, bool uiInstalled = true) : serials_(std::move(serials)) {
        UpsMonitor::Options options;
        options.uiProgram = uiInstalled ? std::filesystem::path("/proc/self/exe") : "/nonexistent/kivupsui";
        options.startUi = [this](const std::filesystem::path&, const std::string& serial) {
            std::lock_guard guard(lock_);
            starts_.push_back(serial);
            return 0u;
        };
        options.findUps = [this] {
            std::lock_guard guard(lock_);
            return serials_;
        };
        monitor_ = std::make_unique<UpsMonitor>(options);
        result_ = std::async(std::launch::async, [this] { return monitor_->Run(); });
    }
    ~MonitorRun() {
        if (result_.valid()) {
            monitor_->Stop();
            result_.wait();
        }
    }
    UpsMonitor& monitor() { return *monitor_; }
    std::vector<std::string> starts() {
        std::lock_guard guard(lock_);
        return starts_;
    }
    void setSerials(std::vector<std::string> serials) {
        std::lock_guard guard(lock_);
        serials_ = std::move(serials);
    }
    // The exit code once the program has ended, -1 when it still runs after a generous wait.
    int exitCode() {
        if (result_.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return -1;
        return result_.get();
    }

  private:
    std::mutex lock_;
    std::vector<std::string> serials_;
    std::vector<std::string> starts_;
    std::unique_ptr<UpsMonitor> monitor_;
    std::future<int> result_;
};

// Every UPS's monitor waits for its next status.
bool AllReading(upstest::UpsBus& bus, size_t n) {
    return Eventually([&] {
        for (size_t i = 0; i < n; ++i)
            if (bus.hids[i]->pendingReads() != 1) return false;
        return true;
    });
}

TEST(UpsMonitor, AnAlarmStartsTheUserInterfaceOncePerAlarm) {
    upstest::UpsBus bus({"UP1", "UP2"});
    MonitorRun run({"UP1", "UP2"});
    ASSERT_TRUE(AllReading(bus, 2));
    EXPECT_EQ(run.monitor().RunningMonitors(), 2);

    bus.ups[1]->setStatus(0x01);
    ASSERT_TRUE(Eventually([&] { return run.starts().size() == 1; }));
    EXPECT_EQ(run.starts()[0], "UP2");
    // Bits that stay set, or change among the alarms, do not start it again; all clear re-arms.
    bus.ups[1]->setStatus(0x03);
    bus.ups[1]->setStatus(0x02);
    bus.ups[1]->setStatus(0x00);
    bus.ups[1]->setStatus(0x04);
    ASSERT_TRUE(Eventually([&] { return run.starts().size() == 2; }));
    ASSERT_TRUE(AllReading(bus, 2));
    EXPECT_EQ(run.starts(), (std::vector<std::string>{"UP2", "UP2"}));

    // With the window "UPS UP1" open, an alarm of UP1 starts nothing.
    ASSERT_EQ(plat::registerClass("UpsUiStandIn", plat::defWindowProc, 0), 0u);
    const plat::Hwnd ui = plat::createWindow("UpsUiStandIn", "UPS UP1", 0, 0, nullptr);
    ASSERT_NE(ui, 0u);
    bus.ups[0]->setStatus(0x01);
    bus.ups[0]->setStatus(0x00);
    bus.ups[1]->setStatus(0x00);
    bus.ups[1]->setStatus(0x01);  // UP2's alarm comes after UP1's: once it started, UP1's was passed over
    ASSERT_TRUE(Eventually([&] { return run.starts().size() == 3; }));
    EXPECT_EQ(run.starts()[2], "UP2");
    plat::destroyWindow(ui);
    plat::unregisterClass("UpsUiStandIn");
}

TEST(UpsMonitor, AShutdownStatusEndsTheProgram) {
    upstest::UpsBus bus({"UP1"});
    MonitorRun run({"UP1"});
    ASSERT_TRUE(AllReading(bus, 1));
    bus.ups[0]->setStatus(0x10);
    EXPECT_EQ(run.exitCode(), 0);  // the last init's result
    EXPECT_TRUE(run.starts().empty());
}

TEST(UpsMonitor, EndsRightAfterStartWithoutTheUserInterface) {
    upstest::UpsBus bus({"UP1"});
    MonitorRun run({"UP1"}, false);
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_TRUE(bus.hids[0]->writtenReports().empty());  // the UPS was never asked
}

TEST(UpsMonitor, WithoutAnyUpsEndsAtOnceAndAFailedOpenShowsInTheExitCode) {
    upstest::UpsBus bus({"UP1"});
    {
        MonitorRun run({});
        EXPECT_EQ(run.exitCode(), 0);
    }
    {
        MonitorRun run({"UP1", "UP7"});  // UP7 cannot be opened, and it was the last tried
        ASSERT_TRUE(AllReading(bus, 1));
        run.monitor().Stop();
        EXPECT_EQ(run.exitCode(), 1);
    }
}

TEST(UpsMonitor, AnEleventhUpsIsNotMonitored) {
    std::vector<std::string> serials;
    for (int i = 1; i <= 11; ++i) serials.push_back("UP" + std::to_string(i));
    upstest::UpsBus bus(serials);
    MonitorRun run(serials);
    ASSERT_TRUE(AllReading(bus, 10));
    EXPECT_EQ(run.monitor().RunningMonitors(), 10);
    EXPECT_TRUE(bus.hids[10]->writtenReports().empty());
}

TEST(UpsMonitor, ArrivalsWithinTenSecondsGiveOneRescan) {
    plat::ScopedManualClock clock;
    upstest::UpsBus bus({"UP1", "UP2"});
    bus.bus().setPlugged("HID#UPS1", false);
    MonitorRun run({"UP1"});
    ASSERT_TRUE(AllReading(bus, 1));
    ASSERT_TRUE(Eventually([&] { return run.monitor().Window() != 0; }));
    const plat::Hwnd window = run.monitor().Window();

    // UP2 arrives: the bus's notice reaches the window and the rescan waits; a second notice comes
    // within its ten seconds.
    run.setSerials({"UP1", "UP2"});
    bus.bus().setPlugged("HID#UPS1", true);
    ASSERT_TRUE(Eventually([&] { return run.monitor().Rescanning(); }));
    (*clock).advance(9'000);
    plat::postMessage(window, plat::WM_DEVICECHANGE, 0x8000, 0);
    // Not before the ten seconds have passed.
    EXPECT_FALSE(Eventually([&] { return run.monitor().Rescans() != 0; }, std::chrono::milliseconds(100)));
    (*clock).advance(1'500);
    ASSERT_TRUE(Eventually([&] { return run.monitor().Rescans() == 1; }));
    ASSERT_TRUE(Eventually([&] { return bus.hids[1]->pendingReads() == 1; }));
    EXPECT_EQ(run.monitor().RunningMonitors(), 2);
    (*clock).advance(20'000);
    EXPECT_FALSE(Eventually([&] { return run.monitor().Rescans() != 1; }, std::chrono::milliseconds(100)));

    // UP1 pulled out and back: its monitor ended, the rescan after its arrival serves it again.
    bus.bus().setPlugged("HID#UPS0", false);
    ASSERT_TRUE(Eventually([&] { return run.monitor().RunningMonitors() == 1; }));
    bus.bus().setPlugged("HID#UPS0", true);
    ASSERT_TRUE(Eventually([&] {
        (*clock).advance(1'000);
        return run.monitor().Rescans() == 2;
    }));
    ASSERT_TRUE(Eventually([&] { return run.monitor().RunningMonitors() == 2; }));
    bus.ups[0]->setStatus(0x02);
    ASSERT_TRUE(Eventually([&] { return run.starts().size() == 1; }));
    EXPECT_EQ(run.starts()[0], "UP1");
}

}  // namespace
