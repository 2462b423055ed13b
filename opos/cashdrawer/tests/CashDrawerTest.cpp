// The cash drawer service object as its control meets it: every call by name through IDispatch (the
// test client ServiceObjectClient), the drawer a simulated microcontroller behind a pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "opos/cashdrawer/CZUNCashDrawer.h"
#include "opos/cashdrawer/ICashDrawer.h"
#include "opos/cashdrawer/OposConstants.h"
#include "opos/cashdrawer/SharedClaim.h"
#include "opos/cashdrawer/tests/CashDrawerControlCalls.h"
#include "opos/cashdrawer/tests/DrawerRig.h"
#include "opos/cashdrawer/tests/ServiceObjectClient.h"
#include "opos/common/tests/PostedAction.h"
#include "platform/base/Beep.h"
#include "platform/base/Clock.h"
#include "platform/base/ObjectName.h"
#include "platform/com/Apartment.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/DispatchMapObject.h"
#include "platform/process/Library.h"
#include "platform/process/ProcessControl.h"
#include "platform/process/tests/ScratchDir.h"
#include "platform/shm/NamedSegment.h"
#include "platform/testsupport/ClockPusher.h"
#include "platform/testsupport/ManualClock.h"
#include "platform/testsupport/RecordingTones.h"
#include "platform/testsupport/UiDriver.h"
#include "platform/ui/Ui.h"
#include "platform/ui/dialogs/Dialog.h"
#include "platform/ui/dialogs/DialogConstants.h"
#include "platform/ui/transport/RuntimeDirectory.h"
#include "standins/kivcdctl/CCashDrawerCtrl.h"
#include "tests/support/ReachableByOthers.h"

namespace {

using namespace opos;
using opos::test::DrawerRig;
using opos::test::ServiceObjectClient;
namespace fs = std::filesystem;

using plat::ClockPusher;
using plat::RecordingTones;

// The service object's trace while one lives. The library keeps the first log file it opened for the
// rest of the process, so every test of this process that reads the trace uses this one file, and reads
// what was added to it since the switch.
class SoTrace {
  public:
    SoTrace() {
        setenv("KIV_OPOS_TRACE", "on:cdso", 1);
        setenv("KIV_OPOS_LOG_FILE", path().c_str(), 1);
        start_ = fs::exists(path()) ? fs::file_size(path()) : 0;
    }
    ~SoTrace() {
        unsetenv("KIV_OPOS_TRACE");
        unsetenv("KIV_OPOS_LOG_FILE");
    }
    SoTrace(const SoTrace&) = delete;
    SoTrace& operator=(const SoTrace&) = delete;

    std::string added() const {
        std::ifstream in(path());
        in.seekg(static_cast<std::streamoff>(start_));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

  private:
    static const fs::path& path() {
        static const ScratchDir dir;
        static const fs::path log = dir.path() / "opos.log";
        return log;
    }
    uintmax_t start_ = 0;
};

class CashDrawerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.empty());
        setenv("VESK_NAMESPACE", ("cdtest" + std::to_string(::getpid())).c_str(), 1);
        rig_ = std::make_unique<DrawerRig>(dir_, drawer1Present(), sharedGroup());
    }
    void TearDown() override {
        controls_.clear();
        rig_.reset();
        DrawerRig::removeClaims();
        unsetenv("VESK_NAMESPACE");
    }
    virtual bool drawer1Present() const { return true; }
    virtual std::optional<gid_t> sharedGroup() const { return std::nullopt; }

    ServiceObjectClient& control() {
        controls_.push_back(std::make_unique<ServiceObjectClient>());
        return *controls_.back();
    }
    // A control with CD1 open and enabled.
    ServiceObjectClient& enabled() {
        ServiceObjectClient& c = control();
        EXPECT_EQ(c.Open("CD1"), OPOS_SUCCESS);
        EXPECT_EQ(c.SetNumber(PIDX_DeviceEnabled, 1), plat::S_OK);
        return c;
    }
    // Waits (generous deadline) until the service object has seen the drawer open or closed.
    static bool waitDrawerOpened(ServiceObjectClient& c, int32_t opened) {
        const uint64_t deadline = plat::tickCount64() + 10'000;
        while (c.GetNumber(PIDXCash_DrawerOpened) != opened) {
            if (plat::tickCount64() > deadline) return false;
            ::usleep(1000);
        }
        return true;
    }

    ScratchDir scratch_;
    const fs::path& dir_ = scratch_.path();
    std::unique_ptr<DrawerRig> rig_;
    std::vector<std::unique_ptr<ServiceObjectClient>> controls_;
};

TEST_F(CashDrawerTest, OpenServiceRefusesInTheOrderOfItsChecks) {
    DrawerRig::writeDevice("NoValues", "", "", "");
    DrawerRig::writeDevice("NoNumber", "5", "9600", "");
    DrawerRig::writeDevice("NoPort", "7", "9600", "1");
    // Names with the characters that named objects cannot hold still name their registry keys.
    DrawerRig::writeDevice("Shop\\CD.1", "", "", "");
    DrawerRig::writeDevice("CD~2/b", "", "", "");
    DrawerRig::mapPort(7, (dir_ / "not-a-terminal").string());
    struct Case {
        const char* deviceClass;
        const char* name;
        int32_t result;
    } cases[] = {
        {"Wrong", "", OPOS_E_NOEXIST},
        {"cashdrawer", "CD1", OPOS_E_NOSERVICE},
        {"CashDrawer", "Nobody", OPOS_E_NOEXIST},
        {"CashDrawer", "CD1\\..\\CD1", OPOS_E_NOEXIST},
        {"CashDrawer", "NoValues", OPOS_E_FAILURE},
        {"CashDrawer", "NoNumber", OPOS_E_FAILURE},
        {"CashDrawer", "NoPort", OPOS_E_FAILURE},
        {"CashDrawer", "Shop\\CD.1", OPOS_E_FAILURE},
        {"CashDrawer", "CD~2/b", OPOS_E_FAILURE},
    };
    ServiceObjectClient& c = control();
    ASSERT_EQ(c.Open("CD1", "NotYet"), OPOS_E_NOSERVICE);  // binds the service object
    for (const Case& k : cases) {
        plat::VARIANT args[3] = {};
        args[0].vt = args[1].vt = plat::VT_BSTR;
        args[0].bstrVal = plat::bstrFromAnsi(k.deviceClass);
        args[1].bstrVal = plat::bstrFromAnsi(k.name);
        args[2].vt = plat::VT_DISPATCH;
        args[2].pdispVal = c.serviceObject();
        plat::DISPID id = 0;
        ASSERT_EQ(plat::dispatchIdOf(c.serviceObject(), "openservice", id), plat::S_OK);
        plat::Variant result;
        EXPECT_EQ(plat::dispatchCall(c.serviceObject(), id, plat::DISPATCH_METHOD, args, 3, &result),
                  plat::S_OK);
        EXPECT_EQ(result.lVal, k.result) << k.deviceClass << " " << k.name;
        // A failed open closes again: the code came back, the instance reads success and closed.
        EXPECT_EQ(c.GetNumber(PIDX_ResultCode), OPOS_SUCCESS) << k.name;
        EXPECT_EQ(c.GetNumber(PIDX_State), OPOS_S_CLOSED) << k.name;
        plat::SysFreeString(args[0].bstrVal);
        plat::SysFreeString(args[1].bstrVal);
    }
}

TEST_F(CashDrawerTest, ADrawerThatDoesNotAnswerIsNoHardware) {
    rig_->drawer().setMuted(true);
    ServiceObjectClient& c = control();
    {
        ClockPusher time;
        EXPECT_EQ(c.Open("CD1"), OPOS_E_NOHARDWARE);
    }
    rig_->drawer().setMuted(false);
    EXPECT_EQ(c.Call("OpenService", {}), 111);  // the arguments are missing: the call itself fails
}

class AbsentDrawerTest : public CashDrawerTest {
    bool drawer1Present() const override { return false; }
};

TEST_F(AbsentDrawerTest, ADrawerReportedAbsentIsNoHardware) {
    EXPECT_EQ(control().Open("CD1"), OPOS_E_NOHARDWARE);
}

TEST_F(CashDrawerTest, PropertiesOfAnOpenDevice) {
    ServiceObjectClient& c = control();
    ASSERT_EQ(c.Open("CD1"), OPOS_SUCCESS);
    EXPECT_EQ(c.OpenService("CashDrawer", "CD2"), OPOS_E_ILLEGAL);  // an open instance keeps its device
    EXPECT_EQ(c.GetNumber(PIDX_State), OPOS_S_IDLE);
    EXPECT_EQ(c.GetNumber(PIDX_ServiceObjectVersion), 1004301);
    EXPECT_EQ(c.GetNumber(PIDX_CapPowerReporting), 2);
    EXPECT_EQ(c.GetNumber(PIDXCash_CapStatus), 1);
    EXPECT_EQ(c.GetString(PIDX_DeviceDescription), "CD1- ZUN Trellan Cash Drawer");
    EXPECT_EQ(c.GetString(PIDX_DeviceName), "CD1");
    EXPECT_EQ(c.GetString(PIDX_CheckHealthText), "[Error]");
    EXPECT_EQ(c.GetString(5), "[ERROR] - Invalid GetPropertyString PropIndex");
    int32_t ignored = 0;
    EXPECT_EQ(c.CallHr("GetPropertyNumber", {2}, ignored), plat::DISP_E_EXCEPTION);
    EXPECT_EQ(c.SetNumber(PIDX_State, 2), plat::DISP_E_EXCEPTION);

    EXPECT_EQ(c.SetNumber(PIDX_BinaryConversion, 3), plat::S_OK);
    EXPECT_EQ(c.GetNumber(PIDX_ResultCode), OPOS_E_ILLEGAL);
    EXPECT_EQ(c.GetNumber(PIDX_BinaryConversion), 0);
    c.SetNumber(PIDX_PowerNotify, 5);
    EXPECT_EQ(c.GetNumber(PIDX_PowerNotify), 0);
    c.SetNumber(PIDX_DeviceEnabled, 1);
    c.SetNumber(PIDX_PowerNotify, 1);  // ignored while enabled
    EXPECT_EQ(c.GetNumber(PIDX_PowerNotify), 0);
    EXPECT_EQ(c.Call("DirectIO", {1, 0, 0}), OPOS_E_ILLEGAL);
    EXPECT_EQ(c.Call("WaitForDrawerClose", {-1, 0, 0, 0}), OPOS_E_EXTENDED);
    EXPECT_EQ(c.GetNumber(PIDX_ResultCodeExtended), 1);
    struct {
        std::vector<int32_t> args;
        int32_t extended;
    } bad[] = {{{0, 20, 100, 100}, 2}, {{0, 0, -1, 0}, 3}, {{0, 0, 0, -1}, 4}, {{0, 32768, 0, 0}, 2}};
    for (auto& b : bad) {
        EXPECT_EQ(c.Call("WaitForDrawerClose", b.args), OPOS_E_EXTENDED);
        EXPECT_EQ(c.GetNumber(PIDX_ResultCodeExtended), b.extended);
    }
    // With the drawer closed a valid wait returns at once.
    EXPECT_EQ(c.Call("WaitForDrawerClose", {0, 0, 0, 0}), OPOS_SUCCESS);
    EXPECT_EQ(c.Call("Close"), OPOS_SUCCESS);
    EXPECT_EQ(c.GetNumber(PIDX_State), OPOS_S_CLOSED);
    EXPECT_EQ(c.GetString(PIDX_DeviceName), "");
}

TEST_F(CashDrawerTest, OpenTheDrawerAndWaitForAPersonToCloseIt) {
    ServiceObjectClient& c = enabled();
    EXPECT_EQ(c.Call("OpenDrawer"), OPOS_SUCCESS);
    EXPECT_TRUE(rig_->drawer().isOpen(1));
    EXPECT_EQ(c.GetNumber(PIDXCash_DrawerOpened), 1);
    std::thread person([&] { rig_->drawer().closeByHand(1); });
    EXPECT_EQ(c.Call("WaitForDrawerClose", {0, 0, 5, 5}), OPOS_SUCCESS);
    person.join();
    ASSERT_TRUE(c.WaitForStatusUpdates(2));
    EXPECT_EQ(c.StatusUpdates(), (std::vector<int32_t>{CASH_SUE_DRAWEROPEN, CASH_SUE_DRAWERCLOSED}));
    // Reporting was switched on by this first opener, and the commands went out as bytes.
    const std::vector<uint8_t> sent = rig_->drawer().received();
    EXPECT_EQ(sent, (std::vector<uint8_t>{0x06, 0x1B, 0x06, 0x07}));
}

// The beeper sits out its BeepDuration although the drawer closes meanwhile. (The trace says when the
// beeper has begun its first beep, which is when the drawer is closed.)
// While the drawer stays open the beeper sounds its tone (or, at frequency 0, keeps quiet) for the whole
// duration and then pauses, even when the drawer is closed meanwhile.
TEST_F(CashDrawerTest, TheBeeperSleepsItsWholeDuration) {
    struct Case {
        int32_t frequency;
        const char* traced;
    };
    for (const Case k : {Case{0, "BeeperThreadProc()  Frequency == 0, so just sleeping."},
                         Case{1000, "BeeperThreadProc()  Beeping."}}) {
        SCOPED_TRACE(k.frequency);
        const SoTrace trace;
        ServiceObjectClient& c = enabled();
        ASSERT_EQ(c.Call("OpenDrawer"), OPOS_SUCCESS);
        RecordingTones tones;
        plat::ScopedManualClock clock;
        const uint64_t start = clock->monotonicMs();
        std::atomic<uint64_t> returnedAt{0};
        std::atomic<bool> begun{false};
        std::thread person([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (;;) {
                begun = trace.added().find(k.traced) != std::string::npos;
                if (begun || std::chrono::steady_clock::now() > deadline) break;
                ::usleep(1000);
            }
            rig_->drawer().closeByHand(1);
            waitDrawerOpened(c, 0);  // the manual clock stands still: no deadline passes
            while (returnedAt == 0) {
                clock->advance(250);
                ::usleep(1000);
            }
        });
        EXPECT_EQ(c.Call("WaitForDrawerClose", {0, k.frequency, 10'000, 10'000}), OPOS_SUCCESS);
        returnedAt = clock->monotonicMs();
        person.join();
        EXPECT_TRUE(begun) << "the beeper's first line never came";
        EXPECT_GE(returnedAt - start, 10'000u);
        using Beeps = std::vector<std::pair<uint32_t, uint32_t>>;
        const Beeps expected = k.frequency ? Beeps{{plat::tonePeriod(1000), 10'000}} : Beeps{};
        EXPECT_EQ(tones.beeps(), expected);
        EXPECT_EQ(c.Call("Close"), OPOS_SUCCESS);
    }
}

TEST_F(CashDrawerTest, FrozenUpdatesWaitAndDisablingDropsThem) {
    ServiceObjectClient& c = enabled();
    EXPECT_EQ(c.Call("COFreezeEvents", {1}), OPOS_SUCCESS);
    EXPECT_EQ(c.GetNumber(PIDX_FreezeEvents), 1);
    EXPECT_EQ(c.Call("OpenDrawer"), OPOS_SUCCESS);
    rig_->drawer().closeByHand(1);
    ASSERT_TRUE(waitDrawerOpened(c, 0));
    EXPECT_TRUE(c.StatusUpdates().empty());
    EXPECT_EQ(c.Call("COFreezeEvents", {0}), OPOS_SUCCESS);
    ASSERT_TRUE(c.WaitForStatusUpdates(2));
    EXPECT_EQ(c.StatusUpdates(), (std::vector<int32_t>{1, 0}));

    // Frozen again, then disabled: the queued updates are dropped; a later enable starts afresh. (The
    // health check's answer comes after the drawer's own bytes on the line, so once it is in, their
    // updates are queued.)
    c.Call("COFreezeEvents", {1});
    EXPECT_EQ(c.Call("OpenDrawer"), OPOS_SUCCESS);
    rig_->drawer().closeByHand(1);
    ASSERT_TRUE(waitDrawerOpened(c, 0));
    EXPECT_EQ(c.Call("CheckHealth", {1}), OPOS_SUCCESS);
    c.SetNumber(PIDX_DeviceEnabled, 0);
    c.Call("COFreezeEvents", {0});
    c.SetNumber(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(c.Call("OpenDrawer"), OPOS_SUCCESS);
    ASSERT_TRUE(c.WaitForStatusUpdates(3));
    EXPECT_EQ(c.StatusUpdates(), (std::vector<int32_t>{1, 0, 1}));
}

TEST_F(CashDrawerTest, PowerNotificationReportsTheDrawerComingAndGoing) {
    ServiceObjectClient& c = control();
    ASSERT_EQ(c.Open("CD1"), OPOS_SUCCESS);
    c.SetNumber(PIDX_PowerNotify, 1);
    EXPECT_EQ(c.GetNumber(PIDX_PowerNotify), 1);
    EXPECT_EQ(c.GetNumber(PIDX_PowerState), OPOS_PS_UNKNOWN);  // disabled
    c.SetNumber(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(c.GetNumber(PIDX_PowerState), OPOS_PS_ONLINE);
    rig_->drawer().setPresent(1, false);
    ASSERT_TRUE(c.WaitForStatusUpdates(3));
    EXPECT_EQ(c.StatusUpdates(), (std::vector<int32_t>{OPOS_PS_ONLINE, CASH_SUE_DRAWEROPEN, OPOS_PS_OFF}));
    EXPECT_EQ(c.GetNumber(PIDX_PowerState), OPOS_PS_OFF);
    EXPECT_EQ(c.Call("OpenDrawer"), OPOS_E_NOHARDWARE);
}

TEST_F(CashDrawerTest, CheckHealthLevels) {
    ServiceObjectClient& c = control();
    ASSERT_EQ(c.Open("CD1"), OPOS_SUCCESS);
    EXPECT_EQ(c.Call("CheckHealth", {1}), OPOS_E_DISABLED);
    c.SetNumber(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(c.Call("CheckHealth", {1}), OPOS_SUCCESS);
    EXPECT_EQ(c.GetString(PIDX_CheckHealthText).rfind("Drawer is present.  Response Time = ", 0), 0u);
    EXPECT_EQ(c.Call("CheckHealth", {2}), OPOS_E_ILLEGAL);
    EXPECT_EQ(c.GetString(PIDX_CheckHealthText), "External health checks are unsupported.");
    EXPECT_EQ(c.Call("CheckHealth", {4}), OPOS_E_ILLEGAL);
    EXPECT_EQ(c.GetString(PIDX_CheckHealthText), "External health checks are unsupported.");
    EXPECT_EQ(c.Call("CheckHealth", {3}), OPOS_SUCCESS);
    EXPECT_EQ(c.GetString(PIDX_CheckHealthText), "Interactive health check completed.");
    // Silent from now on, and the answers to earlier requests (the status reporting switched on at open,
    // the first check's) all taken: the next check's request is the only one outstanding.
    rig_->drawer().setMuted(true);
    ASSERT_TRUE(rig_->drawer().settle());
    {
        ClockPusher time;
        EXPECT_EQ(c.Call("CheckHealth", {1}), OPOS_SUCCESS);
    }
    EXPECT_EQ(c.GetString(PIDX_CheckHealthText), "Unable to communicate with the cash drawer.");
    EXPECT_TRUE(c.StatusUpdates().empty());  // the answer to a health check raises nothing
}

// Pumps the dialog's thread until `done` holds, for at most 10 s of real time.
bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        plat::msgWaitForMultipleObjects({}, 10);
        plat::UiDriver::settle();
    }
    return true;
}

// An application's CashDrawer control listening to the drawer's events through `events` (see
// listenToEvents), with CD1 opened and claimed.
void listenOpenAndClaim(plat::IDispatch* control, plat::DispatchMap& events,
                        plat::ComPtr<plat::IDispatch>& sink, uint32_t& cookie) {
    ASSERT_EQ(opos::test::listenToEvents(control, events, sink, cookie), plat::S_OK);
    ASSERT_EQ(opos::test::openControl(control, "CD1"), OPOS_SUCCESS);
    ASSERT_EQ(opos::test::callControl(control, "Claim", plat::DISPATCH_METHOD, {opos::test::longValue(5000)}),
              OPOS_SUCCESS);
}

// Its Close, then its events let go.
void closeAndStopListening(plat::IDispatch* control, uint32_t cookie) {
    EXPECT_EQ(opos::test::callControl(control, "Close", plat::DISPATCH_METHOD), OPOS_SUCCESS);
    plat::disconnectConnectionPoint(control, DIID__DCashDrawerEvents, cookie);
}

// Level 3 as a person meets it: the dialog polls at once and shows what the drawer answers, opens the
// drawer on its button, keeps "No Response" while the drawer is silent, and ends on Close.
TEST_F(CashDrawerTest, InteractiveHealthCheckShowsPollsAndOpensTheDrawer) {
    ServiceObjectClient& c = control();
    ASSERT_EQ(c.Open("CD1"), OPOS_SUCCESS);
    c.SetNumber(PIDX_DeviceEnabled, 1);
    std::vector<std::string> failures;
    auto text = [](plat::Dialog& d, int32_t id) { return d.control(id)->text(); };
    auto check = [&](bool ok, const char* what) {
        if (!ok) failures.push_back(what);
        return ok;
    };
    int shown = 0;
    plat::setModalDialogHand([&](plat::Dialog& d) {
        ++shown;
        plat::UiDriver hand(d);
        check(d.caption() == "Cash Drawer Interactive Health Check", "caption");
        if (check(pumpUntil([&] { return text(d, 204) == "Present"; }), "the first poll's answer")) {
            check(text(d, 205) == "Closed" && d.control(210)->image() == 209, "closed with its icon");
            check(text(d, 208) == "Online" && d.control(211)->image() == 212, "power online");
            check(text(d, 206).rfind("0x", 0) == 0, "status byte in %#x");
            const std::string time = text(d, 207);
            check(time.size() == 8 && time[2] == ':' && time[5] == ':', "time as hh:mm:ss");
        }
        hand.click(203);  // Open Drawer
        check(pumpUntil([&] { return text(d, 205) == "Open"; }), "the drawer reported open");
        check(rig_->drawer().isOpen(1), "the drawer opened");
        rig_->drawer().setMuted(true);
        check(rig_->drawer().settle(), "the drawer's last words taken");
        hand.click(202);  // Poll
        check(text(d, 204) == "No Response" && text(d, 207) == "Querying..." && text(d, 206).empty(),
              "poll clears the display");
        hand.click(1);  // Close
    });
    EXPECT_EQ(c.Call("CheckHealth", {3}), OPOS_SUCCESS);
    plat::setModalDialogHand({});
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(c.GetString(PIDX_CheckHealthText), "Interactive health check completed.");
}

TEST_F(CashDrawerTest, TheClaimIsTheDeviceNamesSharedSemaphore) {
    // Another holder of the device: the claim every opener of CD1 shares.
    SharedClaim other;
    bool existed = false;
    ServiceObjectClient& a = enabled();
    ASSERT_EQ(other.openSemaphore("CD1"), 0u) << other.failure();
    ASSERT_EQ(other.openMutex("CD1", &existed), 0u) << other.failure();
    EXPECT_TRUE(existed) << "the service object opened it first";
    EXPECT_EQ(a.Call("Claim", {-2}), OPOS_E_ILLEGAL);
    EXPECT_EQ(a.Call("Release"), OPOS_E_NOTCLAIMED);
    ASSERT_TRUE(other.claim(0));
    EXPECT_EQ(a.Call("CheckHealth", {1}), OPOS_E_CLAIMED);
    EXPECT_EQ(a.Call("OpenDrawer"), OPOS_E_CLAIMED);
    EXPECT_EQ(a.Call("WaitForDrawerClose", {0, 0, 0, 0}), OPOS_E_CLAIMED);
    {
        plat::ScopedManualClock clock;
        EXPECT_EQ(a.Call("Claim", {0}), OPOS_E_TIMEOUT);
    }
    other.release();
    EXPECT_EQ(a.Call("Claim", {0}), OPOS_SUCCESS);
    EXPECT_EQ(a.Call("Claim", {0}), OPOS_SUCCESS);
    EXPECT_EQ(a.GetNumber(PIDX_Claimed), 1);
    EXPECT_TRUE(other.heldElsewhere());
    EXPECT_FALSE(other.claim(0));
    // An instance destroyed while open closes, and its claim goes back at once.
    a.ReleaseServiceObject();
    EXPECT_FALSE(other.heldElsewhere());
    EXPECT_TRUE(other.claim(0));
}

TEST_F(CashDrawerTest, AClaimHeldByAnotherProcessGoesBackWhenItCloses) {
    plat::Handle claimed = 0, release = 0;
    ASSERT_EQ(plat::createEvent("cdtest.claimed", true, false, claimed), 0u);
    ASSERT_EQ(plat::createEvent("cdtest.release", true, false, release), 0u);
    plat::Handle holder = 0;
    const std::vector<std::string> argv{"holder", dir_.string()};
    ASSERT_EQ(plat::spawnProcess(VESK_CLAIM_HOLDER, argv, {}, holder), 0u);
    ASSERT_EQ(plat::waitForSingleObject(claimed, 30'000), plat::WAIT_OBJECT_0);

    ServiceObjectClient& c = control();
    ASSERT_EQ(c.Open("CD1"), OPOS_SUCCESS);
    EXPECT_EQ(c.Call("Claim", {0}), OPOS_E_TIMEOUT);
    plat::setEvent(release);
    // The holder closes: the claim is ours as soon as it has.
    EXPECT_EQ(c.Call("Claim", {30'000}), OPOS_SUCCESS);
    EXPECT_EQ(plat::waitProcess(holder, 30'000), plat::WAIT_OBJECT_0);
    uint32_t code = 1;
    plat::getExitCodeProcess(holder, code);
    EXPECT_EQ(code, 0u);
    for (plat::Handle h : {holder, claimed, release}) plat::closeHandle(h);
}

// Spawns the second process of the drawer tests (ClaimHolder.cpp) with `mode`.
plat::Handle spawnHolder(const fs::path& dir, const char* mode, pid_t* pid = nullptr) {
    plat::Handle holder = 0;
    const std::vector<std::string> argv{"holder", dir.string(), mode};
    EXPECT_EQ(plat::spawnProcess(VESK_CLAIM_HOLDER, argv, {}, holder, pid), 0u);
    return holder;
}

// The exit status of a second process, 0xFFFF when it did not end within 30 s (it is killed then).
uint32_t exitCodeOf(plat::Handle process) {
    uint32_t code = 0xFFFF;
    if (plat::waitProcess(process, 30'000) == plat::WAIT_OBJECT_0)
        plat::getExitCodeProcess(process, code);
    else
        ::kill(plat::getProcessId(process), SIGKILL);
    plat::closeHandle(process);
    return code;
}

// Two applications on one serial port: the second opener is refused at once with 111, whichever
// process came first, and the first one's Close ends promptly; then the port is free again.
TEST_F(CashDrawerTest, ASerialPortHasOneOpenerAmongProcesses) {
    plat::Handle opened = 0, release = 0;
    ASSERT_EQ(plat::createEvent("cdtest.opened", true, false, opened), 0u);
    ASSERT_EQ(plat::createEvent("cdtest.release", true, false, release), 0u);
    ServiceObjectClient& here = control();
    ASSERT_EQ(here.Open("CD1"), OPOS_SUCCESS);
    EXPECT_EQ(exitCodeOf(spawnHolder(dir_, "open")), static_cast<uint32_t>(OPOS_E_FAILURE));
    EXPECT_EQ(here.Call("Close"), OPOS_SUCCESS);

    const plat::Handle holder = spawnHolder(dir_, "open");
    ASSERT_EQ(plat::waitForSingleObject(opened, 30'000), plat::WAIT_OBJECT_0);
    ServiceObjectClient& second = control();
    EXPECT_EQ(second.Open("CD1"), OPOS_E_FAILURE);
    plat::setEvent(release);
    EXPECT_EQ(exitCodeOf(holder), 0u);
    ASSERT_EQ(second.Open("CD1"), OPOS_SUCCESS);
    EXPECT_EQ(second.GetNumber(PIDX_State), OPOS_S_IDLE);
    for (plat::Handle h : {opened, release}) plat::closeHandle(h);
}

// An application whose StatusUpdateEvent handler disables the device gets control back: the put
// returns, and the program goes on to its Close (the second process's exit status says how far it got).
TEST_F(CashDrawerTest, AHandlerThatDisablesGetsControlBack) {
    ASSERT_EQ(DrawerRig::runRegsvr(VESK_CASHDRAWER_CONTROL_LIBRARY), 0u);
    EXPECT_EQ(exitCodeOf(spawnHolder(dir_, "disable")), 0u);
}

// A claim holder that is killed takes its claim with it, although other processes keep the claim's
// semaphore alive: the next Claim within its time-out gets it.
TEST_F(CashDrawerTest, AClaimDiesWithItsHolder) {
    plat::Handle claimed = 0, release = 0;
    ASSERT_EQ(plat::createEvent("cdtest.claimed", true, false, claimed), 0u);
    ASSERT_EQ(plat::createEvent("cdtest.release", true, false, release), 0u);
    ServiceObjectClient& c = enabled();
    pid_t pid = 0;
    const plat::Handle holder = spawnHolder(dir_, "claim", &pid);
    ASSERT_EQ(plat::waitForSingleObject(claimed, 30'000), plat::WAIT_OBJECT_0);
    EXPECT_EQ(c.Call("Claim", {0}), OPOS_E_TIMEOUT);
    EXPECT_EQ(c.Call("OpenDrawer"), OPOS_E_CLAIMED);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(exitCodeOf(holder), plat::kExitCodeSignalled | SIGKILL);
    EXPECT_EQ(c.Call("Claim", {30'000}), OPOS_SUCCESS);
    EXPECT_EQ(c.Call("OpenDrawer"), OPOS_SUCCESS);
    // Given back, the claim is one again: the next claimant takes it at once, and only one may.
    EXPECT_EQ(c.Call("Release"), OPOS_SUCCESS);
    SharedClaim first, second;
    ASSERT_EQ(first.openSemaphore("CD1"), 0u) << first.failure();
    ASSERT_EQ(second.openSemaphore("CD1"), 0u) << second.failure();
    bool existed = false;
    ASSERT_EQ(first.openMutex("CD1", &existed), 0u);
    ASSERT_EQ(second.openMutex("CD1", &existed), 0u);
    EXPECT_TRUE(first.claim(0));
    EXPECT_FALSE(second.claim(0));
    for (plat::Handle h : {claimed, release}) plat::closeHandle(h);
}

// An application on the CashDrawer control whose StatusUpdateEvent handler disables the device when the
// drawer goes (power notices on): the power notice the service object queued behind that update never
// arrives, neither inside the handler's disable nor after it, and no handler runs inside another. Round
// after round, as the drawer goes and comes back.
TEST_F(CashDrawerTest, ADisableInAHandlerDropsTheUpdatesQueuedBehindIt) {
    using opos::test::boolValue;
    using opos::test::callControl;
    plat::CoInitializeEx(nullptr, 2);
    const plat::ComPtr<plat::IDispatch> control = opos::test::makeCashDrawerControl();
    ASSERT_TRUE(control);
    std::vector<int32_t> heard;
    int depth = 0;
    int deepest = 0;
    bool disabled = false;
    plat::DispatchMap events(plat::IID_NULL, "_DCashDrawerEvents");
    events.method(2, "StatusUpdateEvent", {{"Status", plat::VT_I4}}, [&](plat::VARIANT* s) {
        deepest = std::max(deepest, ++depth);
        heard.push_back(s[0].lVal);
        if (s[0].lVal == CASH_SUE_DRAWEROPEN) {
            callControl(control.get(), "DeviceEnabled", plat::DISPATCH_PROPERTYPUT, {boolValue(false)});
            disabled = true;
        }
        --depth;
        return plat::S_OK;
    });
    plat::ComPtr<plat::IDispatch> sink;
    uint32_t cookie = 0;
    ASSERT_NO_FATAL_FAILURE(listenOpenAndClaim(control.get(), events, sink, cookie));
    callControl(control.get(), "PowerNotify", plat::DISPATCH_PROPERTYPUT, {opos::test::longValue(1)});
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        heard.clear();
        disabled = false;
        callControl(control.get(), "DeviceEnabled", plat::DISPATCH_PROPERTYPUT, {boolValue(true)});
        ASSERT_TRUE(pumpUntil([&] { return !heard.empty(); }));  // the enable's power notice
        rig_->drawer().setPresent(1, false);
        ASSERT_TRUE(pumpUntil([&] { return disabled; }));
        // The event thread has ended: whatever it sent this thread is here to be handled.
        plat::Msg msg{};
        while (plat::peekMessage(msg, 0, 0, 0, plat::PM_REMOVE)) plat::dispatchMessage(msg);
        EXPECT_EQ(heard, (std::vector<int32_t>{OPOS_PS_ONLINE, CASH_SUE_DRAWEROPEN}));
        EXPECT_EQ(deepest, 1);
        rig_->drawer().setPresent(1, true);
        ASSERT_TRUE(rig_->drawer().settle());
    }
    closeAndStopListening(control.get(), cookie);
}

// Events frozen right after a thaw stay frozen. Round after round the application on the CashDrawer
// control sets FreezeEvents TRUE, FALSE and TRUE in a row, and the drawer goes or comes back; the health
// check that follows gives a worker that ran on the time to send its update, and the application's
// messages are served then. No StatusUpdateEvent reaches the application while FreezeEvents reads TRUE;
// thawed, it does.
TEST_F(CashDrawerTest, EventsFrozenRightAfterAThawStayFrozen) {
    using opos::test::boolValue;
    using opos::test::callControl;
    plat::CoInitializeEx(nullptr, 2);
    const plat::ComPtr<plat::IDispatch> control = opos::test::makeCashDrawerControl();
    ASSERT_TRUE(control);
    std::vector<int32_t> heard;
    int heardWhileFrozen = 0;
    plat::DispatchMap events(plat::IID_NULL, "_DCashDrawerEvents");
    events.method(2, "StatusUpdateEvent", {{"Status", plat::VT_I4}}, [&](plat::VARIANT* s) {
        heard.push_back(s[0].lVal);
        if (callControl(control.get(), "FreezeEvents", plat::DISPATCH_PROPERTYGET) == 1) ++heardWhileFrozen;
        return plat::S_OK;
    });
    plat::ComPtr<plat::IDispatch> sink;
    uint32_t cookie = 0;
    ASSERT_NO_FATAL_FAILURE(listenOpenAndClaim(control.get(), events, sink, cookie));
    callControl(control.get(), "DeviceEnabled", plat::DISPATCH_PROPERTYPUT, {boolValue(true)});
    std::vector<int32_t> expected;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        for (bool freeze : {true, false, true})
            callControl(control.get(), "FreezeEvents", plat::DISPATCH_PROPERTYPUT, {boolValue(freeze)});
        const bool present = round % 2 == 1;
        rig_->drawer().setPresent(1, present);
        expected.push_back(present ? CASH_SUE_DRAWERCLOSED : CASH_SUE_DRAWEROPEN);
        ASSERT_TRUE(rig_->drawer().settle());
        EXPECT_EQ(
            callControl(control.get(), "CheckHealth", plat::DISPATCH_METHOD, {opos::test::longValue(1)}),
            OPOS_SUCCESS);
        plat::Msg msg{};
        while (plat::peekMessage(msg, 0, 0, 0, plat::PM_REMOVE)) plat::dispatchMessage(msg);
        callControl(control.get(), "FreezeEvents", plat::DISPATCH_PROPERTYPUT, {boolValue(false)});
        ASSERT_TRUE(pumpUntil([&] { return heard.size() == expected.size(); }));
    }
    EXPECT_EQ(heardWhileFrozen, 0);
    EXPECT_EQ(heard, expected);
    closeAndStopListening(control.get(), cookie);
}

// An update on its way to the application when it freezes events (its relay already waits among the
// application's messages, which the freeze's wait for the event thread serves) is held while
// FreezeEvents reads TRUE, and delivered once the application thaws, before the updates that came later.
TEST_F(CashDrawerTest, AnUpdateOnItsWayWhenEventsFreezeWaitsForTheThaw) {
    using opos::test::boolValue;
    using opos::test::callControl;
    plat::CoInitializeEx(nullptr, 2);
    const plat::ComPtr<plat::IDispatch> control = opos::test::makeCashDrawerControl();
    ASSERT_TRUE(control);
    std::vector<int32_t> heard;
    int heardWhileFrozen = 0;
    plat::DispatchMap events(plat::IID_NULL, "_DCashDrawerEvents");
    events.method(2, "StatusUpdateEvent", {{"Status", plat::VT_I4}}, [&](plat::VARIANT* s) {
        heard.push_back(s[0].lVal);
        if (callControl(control.get(), "FreezeEvents", plat::DISPATCH_PROPERTYGET) == 1) ++heardWhileFrozen;
        return plat::S_OK;
    });
    plat::ComPtr<plat::IDispatch> sink;
    uint32_t cookie = 0;
    ASSERT_NO_FATAL_FAILURE(listenOpenAndClaim(control.get(), events, sink, cookie));
    callControl(control.get(), "DeviceEnabled", plat::DISPATCH_PROPERTYPUT, {boolValue(true)});
    rig_->drawer().setPresent(1, false);
    // The update on its way to this thread: the event thread waits for it to be taken.
    ASSERT_NE(plat::msgWaitForMultipleObjects({}, 10'000), plat::WAIT_TIMEOUT);
    callControl(control.get(), "FreezeEvents", plat::DISPATCH_PROPERTYPUT, {boolValue(true)});
    EXPECT_EQ(callControl(control.get(), "FreezeEvents", plat::DISPATCH_PROPERTYGET), 1);
    rig_->drawer().setPresent(1, true);
    ASSERT_TRUE(rig_->drawer().settle());
    plat::Msg msg{};
    while (plat::peekMessage(msg, 0, 0, 0, plat::PM_REMOVE)) plat::dispatchMessage(msg);
    EXPECT_TRUE(heard.empty());
    callControl(control.get(), "FreezeEvents", plat::DISPATCH_PROPERTYPUT, {boolValue(false)});
    EXPECT_TRUE(pumpUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<int32_t>{CASH_SUE_DRAWEROPEN, CASH_SUE_DRAWERCLOSED}));
    EXPECT_EQ(heardWhileFrozen, 0);
    closeAndStopListening(control.get(), cookie);
}

// An application with a message of its own waiting (a click, a timer) when it disables the device: the
// disable dispatches it, and its handler closes the device, or enables it again. The application goes on
// (the second process's exit status says how far it got): closed, or enabled with its events running.
TEST_F(CashDrawerTest, AHandlerRunInsideADisableMayCloseOrEnableTheDevice) {
    EXPECT_EQ(exitCodeOf(spawnHolder(dir_, "in-disable")), 0u);
}

// An application whose Claim waits for another holder, with a message of its own waiting: the claim's
// wait dispatches it, and its handler closes the device. The Claim answers as a closed device does and
// keeps nothing, so the claim is free again once the other holder has given it back.
TEST_F(CashDrawerTest, AHandlerRunInsideAClaimMayCloseTheDevice) {
    EXPECT_EQ(exitCodeOf(spawnHolder(dir_, "in-claim")), 0u);
}

using PostedMessage = opostest::PostedAction;

// Ends the whole process, naming the case, when a call has not returned within its time: a call that
// never returns shows as this failure within seconds, not as the test runner's time-out.
class Watchdog {
  public:
    Watchdog()
        : thread_([this] {
              std::unique_lock guard(lock_);
              while (!quit_) {
                  if (!armed_) {
                      wake_.wait(guard);
                  } else if (wake_.wait_until(guard, deadline_) == std::cv_status::timeout && armed_ &&
                             std::chrono::steady_clock::now() >= deadline_) {
                      std::fprintf(stderr, "FAILED: %s has not returned within %d s\n", what_.c_str(),
                                   kLimitSeconds);
                      std::_Exit(3);
                  }
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard guard(lock_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void arm(std::string what) {
        {
            std::lock_guard guard(lock_);
            what_ = std::move(what);
            deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
            armed_ = true;
        }
        wake_.notify_all();
    }
    void disarm() {
        std::lock_guard guard(lock_);
        armed_ = false;
    }

  private:
    static constexpr int kLimitSeconds = 20;
    std::mutex lock_;
    std::condition_variable wake_;
    std::string what_;
    std::chrono::steady_clock::time_point deadline_;
    bool armed_ = false;
    bool quit_ = false;
    std::thread thread_;
};

// Makes the service objects the CashDrawer control asks for in this process and keeps the last one made:
// the control's stand-in has only the common members, and a full control hands OpenDrawer and
// WaitForDrawerClose to its service object as it hands CheckHealth, so the test makes those two calls
// there.
class ServiceObjectsMadeHere : public plat::IClassFactory {
  public:
    ServiceObjectsMadeHere() { plat::CoRegisterClassObject(CLSID_CashDrawer, this, cookie_); }
    ~ServiceObjectsMadeHere() { plat::CoRevokeClassObject(cookie_); }
    ServiceObjectsMadeHere(const ServiceObjectsMadeHere&) = delete;
    ServiceObjectsMadeHere& operator=(const ServiceObjectsMadeHere&) = delete;
    plat::HRESULT QueryInterface(const plat::IID& iid, void** out) override {
        *out = iid == plat::IUnknown::kIid || iid == plat::IClassFactory::kIid ? this : nullptr;
        return *out ? plat::S_OK : plat::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    plat::HRESULT CreateInstance(plat::IUnknown* outer, const plat::IID& iid, void** out) override {
        const plat::HRESULT hr = plat::createComObject<CZUNCashDrawer>(outer, iid, out);
        last.reset();
        if (plat::SUCCEEDED(hr))
            static_cast<plat::IUnknown*>(*out)->QueryInterface(plat::IDispatch::kIid, last.putVoid());
        return hr;
    }
    plat::HRESULT LockServer(int) override { return plat::S_OK; }

    plat::ComPtr<plat::IDispatch> last;

  private:
    uint32_t cookie_ = 0;
};

// The calls an application makes on its CashDrawer control.
enum class AppCall {
    Open,
    Close,
    Claim,
    Release,
    Enable,
    Disable,
    Freeze,
    Thaw,
    OpenDrawer,
    WaitForDrawerClose,
    CheckHealth,
    CheckHealthInteractive
};

const char* nameOf(AppCall call) {
    static constexpr const char* kNames[] = {
        "Open",           "Close",         "Claim", "Release",    "Enable",
        "Disable",        "Freeze",        "Thaw",  "OpenDrawer", "WaitForDrawerClose",
        "CheckHealth(1)", "CheckHealth(3)"};
    return kNames[static_cast<int>(call)];
}

// What the control's properties read, as the calls leave them.
struct DeviceModel {
    bool open = false;
    bool claimed = false;
    bool enabled = false;
    bool frozen = false;
    bool operator==(const DeviceModel&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const DeviceModel& m) {
        if (!m.open) return out << "closed";
        return out << "open" << (m.claimed ? ", claimed" : "") << (m.enabled ? ", enabled" : "")
                   << (m.frozen ? ", frozen" : "");
    }

    // The call made on a device in this state; `claimFree`: no other holder has the claim.
    void apply(AppCall call, bool claimFree) {
        switch (call) {
            case AppCall::Open:
                if (!open) *this = {true, false, false, false};
                break;
            case AppCall::Close:
                *this = {};
                break;
            case AppCall::Claim:
                claimed = claimed || (open && claimFree);
                break;
            case AppCall::Release:
                claimed = false;
                break;
            case AppCall::Enable:
            case AppCall::Disable:
                enabled = open && call == AppCall::Enable;
                break;
            case AppCall::Freeze:
            case AppCall::Thaw:
                frozen = open && call == AppCall::Freeze;
                break;
            default:
                break;
        }
    }
};

// Every call an application can make from the handler of a message of its own, already waiting when it
// calls the service object through its control, for every call whose wait the message can come through:
// the outer call returns within seconds, the process lives on, no StatusUpdateEvent arrives while
// FreezeEvents reads TRUE, and once both calls have returned the properties read as though the inner call
// came after the outer one (after its wait for Claim, whose claim is taken once the other holder gave it
// back, and Close, which closes whatever the handler did). Waits that serve messages: the disable's and
// the freeze's wait for the event thread, the Close's, the Claim's for another holder, the interactive
// health check's dialog; the others no longer serve any, and the handler runs once the call has returned.
// All in this one process: a call that never returns ends it (see Watchdog).
TEST_F(CashDrawerTest, EveryCallFromAHandlerInsideAnotherLeavesBothReturning) {
    using opos::test::boolValue;
    using opos::test::callControl;
    using opos::test::longValue;
    plat::CoInitializeEx(nullptr, 2);
    const plat::ComPtr<plat::IDispatch> control = opos::test::makeCashDrawerControl();
    ASSERT_TRUE(control);
    int heardWhileFrozen = 0;
    plat::DispatchMap events(plat::IID_NULL, "_DCashDrawerEvents");
    events.method(2, "StatusUpdateEvent", {{"Status", plat::VT_I4}}, [&](plat::VARIANT*) {
        if (callControl(control.get(), "FreezeEvents", plat::DISPATCH_PROPERTYGET) == 1) ++heardWhileFrozen;
        return plat::S_OK;
    });
    plat::ComPtr<plat::IDispatch> sink;
    uint32_t cookie = 0;
    ASSERT_EQ(opos::test::listenToEvents(control.get(), events, sink, cookie), plat::S_OK);
    // Another holder of CD1's claim, for the Claim that waits for it: an opener of CD1 once the control
    // has opened it first (the first opener switches the drawer's status reports on).
    SharedClaim other;
    ServiceObjectsMadeHere made;
    Watchdog watchdog;

    auto make = [&](AppCall call, bool outer) -> int32_t {
        plat::IDispatch* c = control.get();
        switch (call) {
            case AppCall::Open:
                return opos::test::openControl(c, "CD1");
            case AppCall::Close:
                return callControl(c, "Close", plat::DISPATCH_METHOD);
            case AppCall::Claim:
                return callControl(c, "Claim", plat::DISPATCH_METHOD, {longValue(outer ? 10'000 : 0)});
            case AppCall::Release:
                return callControl(c, "Release", plat::DISPATCH_METHOD);
            case AppCall::Enable:
            case AppCall::Disable:
                return callControl(c, "DeviceEnabled", plat::DISPATCH_PROPERTYPUT,
                                   {boolValue(call == AppCall::Enable)});
            case AppCall::Freeze:
            case AppCall::Thaw:
                return callControl(c, "FreezeEvents", plat::DISPATCH_PROPERTYPUT,
                                   {boolValue(call == AppCall::Freeze)});
            case AppCall::OpenDrawer:
            case AppCall::WaitForDrawerClose: {
                const plat::ComPtr<plat::IDispatch> so = made.last;
                if (!so) return OPOS_E_CLOSED;
                if (call == AppCall::OpenDrawer)
                    return callControl(so.get(), "OpenDrawer", plat::DISPATCH_METHOD);
                return callControl(so.get(), "WaitForDrawerClose", plat::DISPATCH_METHOD,
                                   {longValue(0), longValue(0), longValue(5), longValue(5)});
            }
            case AppCall::CheckHealth:
                return callControl(c, "CheckHealth", plat::DISPATCH_METHOD, {longValue(1)});
            case AppCall::CheckHealthInteractive:
                return callControl(c, "CheckHealth", plat::DISPATCH_METHOD, {longValue(3)});
        }
        return -1;
    };
    auto reads = [&] {
        DeviceModel m;
        m.open = callControl(control.get(), "State", plat::DISPATCH_PROPERTYGET) == OPOS_S_IDLE;
        if (m.open) {
            m.claimed = callControl(control.get(), "Claimed", plat::DISPATCH_PROPERTYGET) == 1;
            m.enabled = callControl(control.get(), "DeviceEnabled", plat::DISPATCH_PROPERTYGET) == 1;
            m.frozen = callControl(control.get(), "FreezeEvents", plat::DISPATCH_PROPERTYGET) == 1;
        }
        return m;
    };
    // A person closes the drawer, and while the port is open the service object has heard it.
    auto drawerClosedAgain = [&] {
        if (rig_->drawer().isOpen(1)) rig_->drawer().closeByHand(1);
        return !reads().open || rig_->drawer().settle();
    };

    const AppCall outers[] = {AppCall::Disable,
                              AppCall::Freeze,
                              AppCall::Close,
                              AppCall::Claim,
                              AppCall::CheckHealthInteractive,
                              AppCall::OpenDrawer,
                              AppCall::CheckHealth,
                              AppCall::WaitForDrawerClose,
                              AppCall::Open};
    const AppCall inners[] = {AppCall::Open,       AppCall::Close,
                              AppCall::Claim,      AppCall::Release,
                              AppCall::Enable,     AppCall::Disable,
                              AppCall::Freeze,     AppCall::Thaw,
                              AppCall::OpenDrawer, AppCall::WaitForDrawerClose,
                              AppCall::CheckHealth};
    for (AppCall outer : outers) {
        for (AppCall inner : inners) {
            const std::string row = std::string(nameOf(inner)) + " inside " + nameOf(outer);
            SCOPED_TRACE(row);
            // Opened (but for the Open), claimed (but for the Claim, whose claim another holder has),
            // enabled, events running.
            DeviceModel expected;
            if (outer != AppCall::Open) {
                ASSERT_EQ(opos::test::openControl(control.get(), "CD1"), OPOS_SUCCESS);
                expected.apply(AppCall::Open, true);
                if (!other.opened()) {
                    bool existed = false;
                    ASSERT_EQ(other.openSemaphore("CD1"), 0u) << other.failure();
                    ASSERT_EQ(other.openMutex("CD1", &existed), 0u);
                }
                if (outer == AppCall::Claim) {
                    ASSERT_TRUE(other.claim(0));
                } else {
                    ASSERT_EQ(make(AppCall::Claim, false), OPOS_SUCCESS);
                    expected.apply(AppCall::Claim, true);
                }
                make(AppCall::Enable, false);
                expected.apply(AppCall::Enable, true);
            }
            const bool innerFirst = outer == AppCall::Claim || outer == AppCall::Close;
            if (innerFirst) expected.apply(inner, outer != AppCall::Claim);
            expected.apply(outer, true);
            if (!innerFirst) expected.apply(inner, true);

            const int frozenBefore = heardWhileFrozen;
            bool ran = false;
            int32_t innerResult = -1;
            PostedMessage message([&] {
                innerResult = make(inner, false);
                ran = true;
                if (outer == AppCall::Claim) other.release();
            });
            if (outer == AppCall::CheckHealthInteractive) {
                // Closed by a click that comes after the message: the handler may be running already, and
                // the dialog shown inside its call.
                plat::setModalDialogHand([&](plat::Dialog& d) {
                    plat::postMessage(d.hwnd(), plat::WM_COMMAND, plat::makeCommand(1, plat::BN_CLICKED), 0);
                });
            }
            ASSERT_TRUE(message.post());
            watchdog.arm(row);
            const int32_t outerResult = make(outer, true);
            watchdog.disarm();
            plat::setModalDialogHand({});
            if (outer == AppCall::OpenDrawer) {
                EXPECT_TRUE(drawerClosedAgain());  // a person closes it
            }
            watchdog.arm(row + ", the inner call");
            EXPECT_TRUE(pumpUntil([&] { return ran; }));
            watchdog.disarm();
            EXPECT_NE(innerResult, -1);
            if (outer == AppCall::Claim || outer == AppCall::CheckHealthInteractive) {
                EXPECT_EQ(outerResult, expected.open ? OPOS_SUCCESS : OPOS_E_CLOSED);
            }
            EXPECT_EQ(reads(), expected);

            EXPECT_TRUE(drawerClosedAgain());
            make(AppCall::Close, false);
            made.last.reset();
            if (outer == AppCall::Claim && !ran) other.release();
            plat::Msg msg{};
            while (plat::peekMessage(msg, 0, 0, 0, plat::PM_REMOVE)) plat::dispatchMessage(msg);
            EXPECT_EQ(heardWhileFrozen, frozenBefore) << "updates delivered while FreezeEvents read TRUE";
        }
    }
    plat::disconnectConnectionPoint(control.get(), DIID__DCashDrawerEvents, cookie);
}

using vesktest::kSetpriv;
constexpr uid_t kOtherUser = 65531;   // a local user outside the system
constexpr uid_t kStoreUser = 65532;   // a store application's user
constexpr gid_t kStoreGroup = 65533;  // the group the drawer's line is shared with, the store user's

// The drawer's line shared with a group, as kivsim shares it with its runtime directory's group, and a
// store application of another user in that group (ClaimHolder.cpp's "port", run through setpriv).
class StoreUserCashDrawerTest : public CashDrawerTest {
  protected:
    void SetUp() override {
        if (const std::string why = vesktest::whyOtherUsersCannotBePlayed(); !why.empty())
            GTEST_SKIP() << why;
        CashDrawerTest::SetUp();
        // The user reads the registry and has a directory of its own, its runtime directory in it.
        ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
        ASSERT_TRUE(fs::create_directory(userDir_));
        ASSERT_EQ(::chown(userDir_.c_str(), kStoreUser, kStoreUser), 0);
        ASSERT_EQ(::chmod(userDir_.c_str(), 0700), 0);
    }
    std::optional<gid_t> sharedGroup() const override { return kStoreGroup; }

    // The store user's application, started on CD1.
    plat::Handle startStoreApplication(pid_t* pid) {
        const std::vector<std::string> argv{kSetpriv,
                                            "--reuid=" + std::to_string(kStoreUser),
                                            "--regid=" + std::to_string(kStoreUser),
                                            "--groups=" + std::to_string(kStoreGroup),
                                            "--",
                                            VESK_CLAIM_HOLDER,
                                            userDir_.string(),
                                            "port"};
        plat::SpawnOptions options;
        options.environment.emplace();
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view e(*entry);
            if (!e.starts_with("VESK_RUNTIME_DIR=") && !e.starts_with("XDG_RUNTIME_DIR="))
                options.environment->emplace_back(e);
        }
        options.environment->push_back("VESK_RUNTIME_DIR=" + (userDir_ / "run").string());
        plat::Handle app = 0;
        EXPECT_EQ(plat::spawnProcess(kSetpriv, argv, options, app, pid), 0u);
        return app;
    }
    // Whether the application got the drawer (it says so in a file), rather than ending first.
    bool holdsTheDrawer(plat::Handle app) {
        const uint64_t deadline = plat::tickCount64() + 30'000;
        for (;;) {
            if (fs::remove(userDir_ / "opened")) return true;
            if (plat::waitProcess(app, 0) == plat::WAIT_OBJECT_0 || plat::tickCount64() > deadline)
                return false;
            ::usleep(1000);
        }
    }

    const fs::path userDir_ = dir_ / "user";
};

// The serial port's one opener is held by its descriptor alone: after every close, and after an opener
// was killed, the next one opens it, be it root or a store user (root alone passes a terminal's
// exclusive mode, which is why it must not be what keeps the one opener).
TEST_F(StoreUserCashDrawerTest, TheDrawerOpensAgainAfterEveryCloseAndEveryDeath) {
    ServiceObjectClient& here = control();
    ASSERT_EQ(here.Open("CD1"), OPOS_SUCCESS);
    EXPECT_EQ(here.Call("Close"), OPOS_SUCCESS);
    // The store user after root, and after itself; root is turned away while the user has the drawer.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        pid_t pid = 0;
        const plat::Handle app = startStoreApplication(&pid);
        ASSERT_TRUE(holdsTheDrawer(app)) << "exit status " << exitCodeOf(app);
        EXPECT_EQ(control().Open("CD1"), OPOS_E_FAILURE);
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        EXPECT_EQ(exitCodeOf(app), 0u);
    }
    // A store application killed with the drawer open: the next one has it, then root.
    pid_t pid = 0;
    plat::Handle app = startStoreApplication(&pid);
    ASSERT_TRUE(holdsTheDrawer(app)) << "exit status " << exitCodeOf(app);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(exitCodeOf(app), plat::kExitCodeSignalled | SIGKILL);
    app = startStoreApplication(&pid);
    ASSERT_TRUE(holdsTheDrawer(app)) << "exit status " << exitCodeOf(app);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(exitCodeOf(app), 0u);
    ServiceObjectClient& after = control();
    ASSERT_EQ(after.Open("CD1"), OPOS_SUCCESS);
    EXPECT_EQ(after.Call("Close"), OPOS_SUCCESS);
}

// A local user outside the system makes empty files under every name the drawer's claim objects had or
// have, before any application opens the drawer: in the shared-memory directory, where named objects
// live, it can; in the runtime directory it cannot. None of it keeps the drawer from opening.
TEST_F(CashDrawerTest, NothingAnOutsiderPlantsKeepsTheDrawerFromOpening) {
    if (const std::string why = vesktest::whyOtherUsersCannotBePlayed(false); !why.empty())
        GTEST_SKIP() << why;
    uint32_t error = 0;
    const fs::path& runtime = plat::ui::RuntimeDirectory::get(error);
    ASSERT_EQ(error, 0u);
    const fs::path folder = runtime / SharedClaim::folderName();
    std::vector<std::string> files{folder.string()};
    for (const char* object :
         {"CD1_SHARED_OPOS_SEMAPHORE", "CD1_SHARED_OPOS_MUTEX", "CD1_SHARED_OPOS_HOLDER"}) {
        std::string key;
        ASSERT_EQ(plat::objectKey(object, key), 0u);
        files.push_back(std::string(plat::kSharedMemoryDirectory) + key);
        files.push_back((folder / object).string());
    }
    struct Unplant {
        const std::vector<std::string>& files;
        ~Unplant() {
            for (const std::string& file : files) {
                struct stat st {};
                if (::lstat(file.c_str(), &st) == 0 && st.st_uid == kOtherUser) ::unlink(file.c_str());
            }
        }
    } unplant{files};
    for (const std::string& file : files) {
        const std::vector<std::string> argv{kSetpriv,
                                            "--reuid=" + std::to_string(kOtherUser),
                                            "--regid=" + std::to_string(kOtherUser),
                                            "--clear-groups",
                                            "--",
                                            "/usr/bin/install",
                                            "-m",
                                            "600",
                                            "/dev/null",
                                            file};
        plat::Handle planter = 0;
        ASSERT_EQ(plat::spawnProcess(kSetpriv, argv, {}, planter), 0u);
        const uint32_t planted = exitCodeOf(planter);
        if (!file.starts_with(plat::kSharedMemoryDirectory)) {
            EXPECT_NE(planted, 0u) << file << ": an outsider wrote in the runtime directory";
        }
    }
    ServiceObjectClient& c = control();
    EXPECT_EQ(c.Open("CD1"), OPOS_SUCCESS);
    EXPECT_EQ(c.Call("Claim", {0}), OPOS_SUCCESS);
    EXPECT_EQ(c.Call("Close"), OPOS_SUCCESS);
}

// What a member of the runtime directory's group puts under the name of the user's claims folder first
// (a file, a folder or a link of its own) is never used nor touched: OpenService fails with 111 and
// its trace names the object and the entry; once it is gone the drawer opens.
TEST_F(CashDrawerTest, AClaimFolderAMemberMadeFirstIsRefusedAndNamed) {
    if (const std::string why = vesktest::whyOtherUsersCannotBePlayed(false); !why.empty())
        GTEST_SKIP() << why;
    uint32_t error = 0;
    const fs::path& runtime = plat::ui::RuntimeDirectory::get(error);
    ASSERT_EQ(error, 0u);
    const fs::path folder = runtime / SharedClaim::folderName();
    const fs::path elsewhere = dir_ / "member-claims";
    const std::vector<std::pair<const char*, std::function<void()>>> plants{
        {"a file", [&] { std::ofstream(folder).put('\0'); }},
        {"a folder", [&] { fs::create_directory(folder); }},
        {"a link", [&] {
             fs::create_directory(elsewhere);
             fs::create_directory_symlink(elsewhere, folder);
         }}};
    for (const auto& [what, plant] : plants) {
        SCOPED_TRACE(what);
        plant();
        // The member's: made as root here (the directory is root's), then given to the member.
        ASSERT_EQ(::lchown(folder.c_str(), kStoreUser, kStoreGroup), 0);
        {
            const SoTrace trace;
            EXPECT_EQ(control().Open("CD1"), OPOS_E_FAILURE);
            EXPECT_NE(
                trace.added().find("CD OpenService(...) Claim object CD1_SHARED_OPOS_SEMAPHORE refused: "
                                   "its file " +
                                   folder.string() + " is not this user's alone.\r\n"),
                std::string::npos)
                << trace.added();
        }
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kStoreUser) << "the member's entry was touched";
        fs::remove(folder);
        fs::remove_all(elsewhere);
        ServiceObjectClient& c = control();
        EXPECT_EQ(c.Open("CD1"), OPOS_SUCCESS);
        EXPECT_EQ(c.Call("Close"), OPOS_SUCCESS);
        controls_.clear();
        fs::remove_all(folder);
    }
}

TEST_F(CashDrawerTest, TheServerStaysLoadedWhileAnInstanceLivesAndUnregistersCleanly) {
    plat::Handle library = 0;
    ASSERT_EQ(plat::loadLibrary(fs::canonical(VESK_CASHDRAWER_LIBRARY), library), 0u);
    auto canUnload =
        reinterpret_cast<plat::DllCanUnloadNowFn>(plat::getProcAddress(library, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    ServiceObjectClient& c = control();
    ASSERT_EQ(c.Open("CD1"), OPOS_SUCCESS);
    EXPECT_EQ(canUnload(), plat::S_FALSE);
    c.ReleaseServiceObject();
    EXPECT_EQ(canUnload(), plat::S_OK);
    plat::freeLibrary(library);

    EXPECT_EQ(DrawerRig::runRegsvr(VESK_CASHDRAWER_LIBRARY), 0u);  // again: one class key
    EXPECT_EQ(DrawerRig::runRegsvr(VESK_CASHDRAWER_LIBRARY, true), 0u);
    plat::CLSID clsid;
    EXPECT_EQ(plat::clsidFromProgId("KIVOPOS.OCASHDRW.SO", clsid), plat::CO_E_CLASSSTRING);
    EXPECT_EQ(control().Open("CD1"), OPOS_E_NOSERVICE);
}

}  // namespace
