// The SIO sniffer, one output pass at a time on the stepped clock: the order in which it stands in for
// the addresses of each port (the adapter's list changes with every move, and the adapter manager's
// poll list follows), how long it waits on a candidate, identification objects made through the device
// table for a candidate that answers, the slot's notices, the dock state, and the rest after two quiet
// sweeps.
#include "core/sio/SioSniffer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/channel/chServices.h"
#include "core/log/Trace.h"
#include "core/objects/COMD.h"
#include "core/sio/SIOAM.h"
#include "core/sio/SioLinkControl.h"
#include "core/slots/SLOT.h"
#include "core/tests/DeviceFakes.h"
#include "core/tests/EventRecorder.h"
#include "core/tests/SioLinkTestSupport.h"
#include "core/tests/SlotTestSupport.h"
#include "platform/base/Clock.h"
#include "platform/testsupport/ManualClock.h"

namespace {

namespace fs = std::filesystem;
using siotest::FrameAdapter;
using siotest::Incoming;
using siotest::RR;

constexpr uint8_t kSlot = 3;
constexpr uint8_t kLost = 19;

// A device PDEV standing in the slot before the sniffer is made; its Term leaves the slot.
class StandingPdev : public PDEV {
  public:
    explicit StandingPdev(const DeviceID& id) : PDEV(id, "STANDING") {}
};

struct Visit {
    uint8_t port, address;
    int lostReports;  // reports it took to leave the address
    friend bool operator==(const Visit&, const Visit&) = default;
};

std::ostream& operator<<(std::ostream& out, const Visit& v) {
    return out << std::hex << "(0x" << int(v.port) << ", 0x" << int(v.address) << std::dec << ", "
               << v.lostReports << ")";
}

class SnifferTest : public ::testing::Test {
  protected:
    SnifferTest() {
        auto made = std::make_unique<SLOT>(2, kSlot, "SioSlot");
        slot = made.get();
        scratch.comd().slots[kSlot] = std::move(made);
        EXPECT_EQ(slot->slotMutex.Open(), 0);
        auto card = std::make_unique<FrameAdapter>(kSlot);
        adapter = card.get();
        slot->adapter = std::move(card);
        Ports(1);
    }

    ~SnifferTest() override {
        slot->DeleteAllPdevs();
        slot->DeleteSniffer();
        slot->DeleteAdapter();
    }

    void Ports(int count) {
        adapter->portCount = count;
        adapter->portList[0] = 0x11;
        adapter->portList[1] = 0x22;
    }

    // Only these addresses have a device class registered.
    void Mask(std::initializer_list<uint8_t> addresses) {
        std::memset(slot->addressMask, 0, sizeof slot->addressMask);
        for (uint8_t a : addresses) slot->addressMask[a / 32] |= 1u << (a % 32);
    }

    PDEV& Stand(DeviceID id) {
        auto pdev = std::make_unique<StandingPdev>(id);
        EXPECT_EQ(pdev->Init(), 0);
        EXPECT_EQ(slot->AddPdev(pdev.get()), 0);
        return *pdev.release();
    }

    SioSniffer& Start() {
        EXPECT_EQ(slot->CreateSniffer(SioSniffer::kClassId), 0);
        sniffer = dynamic_cast<SioSniffer*>(slottest::listOf(*slot).back());
        EXPECT_NE(sniffer, nullptr);
        return *sniffer;
    }

    void Pass(uint64_t stepMs = 100) {
        clock->advance(stepMs);
        sniffer->ProcessOutput(static_cast<long>(plat::tickCount64()));
    }
    void ReportLost() { sniffer->ProcessError(&kLost, 1); }

    // The addresses the sniffer stands in for until it rests again, each left after as many lost
    // reports as it takes (one per pass).
    std::vector<Visit> Sweep(int maxVisits = 60) {
        std::vector<Visit> visits;
        while (sniffer->deviceId.address != 0 && static_cast<int>(visits.size()) < maxVisits) {
            const DeviceID at = sniffer->deviceId;
            int reports = 0;
            while (sniffer->deviceId == at && reports < 10) {
                ReportLost();
                ++reports;
                Pass();
            }
            visits.push_back({at.port, at.address, reports});
        }
        return visits;
    }

    uint8_t PollRate() {
        uint8_t rate = 0;
        EXPECT_EQ(sniffer->TellPhys(nullptr, TELL_POLL_RATE, &rate, 1), 0);
        return rate;
    }

    PDEV* At(uint8_t port, uint8_t address) {
        PDEV* found = nullptr;
        slot->FindPdev({kSlot, port, address}, found);
        return found;
    }

    plat::ScopedManualClock clock;
    devtest::ScratchComd scratch;
    EventRecorder events;
    SLOT* slot = nullptr;
    FrameAdapter* adapter = nullptr;
    SioSniffer* sniffer = nullptr;
};

TEST_F(SnifferTest, OnePortSweepsTheDockedListSkipsPresentAddressesAndIdlesAfterTwoQuietSweeps) {
    Mask({0x5C, 0x54, 0x10, 0x20, 0x7F});
    Stand({kSlot, 0x11, 0x54});
    Start();
    EXPECT_EQ(sniffer->deviceId, (DeviceID{kSlot, 0x11, 0x00})) << "made at rest";
    EXPECT_EQ(sniffer->vdevClassId, 1600);
    EXPECT_EQ(sniffer->ShortName(), "SNIFFER ");

    adapter->pdevListChanged = 0;
    Pass();  // rebuilds from the mask and starts
    EXPECT_EQ(sniffer->deviceId, (DeviceID{kSlot, 0x11, 0x5C}));
    EXPECT_EQ(adapter->pdevListChanged, 1) << "the poll list follows the move";
    EXPECT_EQ(sniffer->tableCount, 1);
    EXPECT_EQ(sniffer->workingTables[1], nullptr);
    EXPECT_EQ(sniffer->addressWaitTime, 144) << "the candidate's row";
    EXPECT_EQ(sniffer->byteWaitTime, 104);

    // 0x54 has a PDEV; 0x7F is registered but in no list; 0x5C waits for two reports.
    const std::vector<Visit> sweep = {{0x11, 0x5C, 2}, {0x11, 0x10, 1}, {0x11, 0x20, 1}};
    ReportLost();
    Pass();
    EXPECT_EQ(sniffer->deviceId.address, 0x5C) << "one report of two";
    ReportLost();
    Pass();
    const std::vector<Visit> rest = Sweep();
    EXPECT_EQ(rest, std::vector<Visit>(sweep.begin() + 1, sweep.end()));
    EXPECT_EQ(sniffer->probeMode, SioSniffer::kModeResting);
    EXPECT_EQ(sniffer->sweeps, 1);
    EXPECT_EQ(PollRate(), 32);

    Pass();  // no rest after the first quiet sweep
    EXPECT_EQ(Sweep(), sweep);
    EXPECT_EQ(sniffer->idle, 1);
    EXPECT_EQ(PollRate(), 96);
    for (int i = 0; i < 5; ++i) Pass(400'000);
    EXPECT_EQ(sniffer->deviceId.address, 0) << "idle: it stays at rest";
}

TEST_F(SnifferTest, TwoPortsAlternateAtEveryStep) {
    Ports(2);
    Mask({0x10, 0x20});
    Start();
    Pass();
    EXPECT_EQ(sniffer->tableCount, 2);
    const std::vector<Visit> expected = {{0x11, 0x10, 1}, {0x22, 0x10, 1}, {0x11, 0x20, 1}, {0x22, 0x20, 1}};
    EXPECT_EQ(Sweep(), expected);
    EXPECT_EQ(sniffer->sweeps, 1) << "one sweep for both ports";
}

TEST_F(SnifferTest, ASilentCandidateGetsAPowerOnResetAfterTwentyOnePasses) {
    Mask({0x5C, 0x10});
    Start();
    Pass();
    ASSERT_EQ(sniffer->deviceId.address, 0x5C);
    ReportLost();  // one report of its two: no reset, but it is left all the same
    for (int i = 0; i < 20; ++i) Pass();
    EXPECT_EQ(sniffer->deviceId.address, 0x5C);
    Pass();
    EXPECT_EQ(sniffer->deviceId.address, 0x10);
    EXPECT_TRUE(adapter->sent.empty());

    for (int i = 0; i < 21; ++i) Pass();
    EXPECT_EQ(sniffer->deviceId.address, 0);
    ASSERT_EQ(adapter->sent.size(), 1u);
    EXPECT_EQ(adapter->sent[0].address, 0x10);
    EXPECT_EQ(adapter->sent[0].port, 0x11);
    EXPECT_EQ(adapter->sent[0].control, siolink::kPowerOnReset);
    EXPECT_EQ(adapter->sent[0].addressWaitTime, 30);
}

TEST_F(SnifferTest, AnAnswerBecomesAnIdentificationObjectThroughTheDeviceTable) {
    slottest::ScratchRoot root;
    root.install(VESK_SIOSNIFFER_TEST_PLUGIN, "kivdanum");  // 0x20: 4000 answers
    root.install(VESK_SIOSNIFFER_TEST_PLUGIN, "kivdshop");  // 0x26: 4500 fails its Init
    // 0x35's library (kivp73) is not installed.
    Mask({0x20, 0x26, 0x35});
    Start();

    const std::vector<uint8_t> early = Incoming(0x11, 0x35, RR(0));
    sniffer->ProcessInput(early.data(), static_cast<int>(early.size()));
    ASSERT_EQ(events.events().size(), 1u);
    EXPECT_EQ(events.events()[0].eventId, 1608u) << "a frame while at rest";
    EXPECT_EQ(events.events()[0].major, 306u);

    Pass();
    struct Step {
        uint8_t address;
        bool makesObject;
        std::vector<uint32_t> events;
    };
    const Step steps[] = {
        {0x35, false, {}},      // library missing (337): no event, next address
        {0x20, true, {}},       // linked, opened, present
        {0x26, false, {1602}},  // its Init failed
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.address);
        ASSERT_EQ(sniffer->deviceId, (DeviceID{kSlot, 0x11, step.address}));
        const size_t before = events.events().size();
        const std::vector<uint8_t> frame = Incoming(0x11, step.address, RR(0));
        sniffer->ProcessInput(frame.data(), static_cast<int>(frame.size()));

        std::vector<uint32_t> logged;
        for (size_t i = before; i < events.events().size(); ++i) logged.push_back(events.events()[i].eventId);
        EXPECT_EQ(logged, step.events);
        EXPECT_EQ(sniffer->probeTable[step.address].present, step.makesObject ? 1 : 0);
        PDEV* made = At(0x11, step.address);
        ASSERT_EQ(made != nullptr, step.makesObject);
        if (!made) continue;
        EXPECT_EQ(made->ShortName(), "TSTORACL");
        EXPECT_EQ(made->vdevClassId, 1700);
        EXPECT_EQ(made->openCount, 1);
        EXPECT_TRUE(made->TestFlags(STG::kFlagLinkUp));
        EXPECT_EQ(slottest::listOf(*slot).back(), sniffer) << "linked before the sniffer";
        // The object took the frame: a receive-ready on a new link asks for a reset.
        ASSERT_EQ(adapter->sent.size(), 1u);
        EXPECT_EQ(adapter->sent[0].address, 0x20);
        EXPECT_EQ(adapter->sent[0].control, siolink::kSetNormalMode);
    }
    EXPECT_EQ(sniffer->deviceId.address, 0) << "sweep over";
    EXPECT_EQ(sniffer->sweeps, 1) << "the answers reset the count";

    // Loading the library refreshes the slot's mask (every address with a class): back to the test's
    // narrower mask. The next sweep skips the present 0x20 and tries the other two again.
    Mask({0x20, 0x26, 0x35});
    EXPECT_EQ(sniffer->TellPhys(nullptr, TELL_MASK_CHANGED, nullptr, 32), 0);
    Pass();
    EXPECT_EQ(Sweep(), (std::vector<Visit>{{0x11, 0x35, 1}, {0x11, 0x26, 1}}));

    // The object leaves the slot: its address is free for the next sweep.
    PDEV* oracle = At(0x11, 0x20);
    ASSERT_NE(oracle, nullptr);
    oracle->Term();
    std::unique_ptr<PDEV> deleted(oracle);
    EXPECT_EQ(sniffer->probeTable[0x20].present, 0);
}

TEST_F(SnifferTest, NothingLeftUntilAPdevIsRemovedThenItProbesAgainAtOnce) {
    Ports(2);
    Mask({0x54});
    Stand({kSlot, 0x11, 0x54});
    PDEV& onB = Stand({kSlot, 0x22, 0x54});
    Start();
    Pass();
    EXPECT_EQ(sniffer->probeMode, SioSniffer::kModeNothingLeft);
    EXPECT_EQ(sniffer->deviceId.address, 0);
    Pass(1'000'000);
    EXPECT_EQ(sniffer->probeMode, SioSniffer::kModeNothingLeft);

    onB.Term();  // the slot tells the sniffer
    std::unique_ptr<PDEV> deleted(&onB);
    EXPECT_EQ(sniffer->probeMode, SioSniffer::kModeResting);
    EXPECT_EQ(sniffer->restDelay, 0);
    EXPECT_EQ(PollRate(), 32);
    Pass();
    EXPECT_EQ(sniffer->deviceId, (DeviceID{kSlot, 0x22, 0x54}));

    // A PDEV there again: nothing left once the candidate is given up.
    DeviceID back{kSlot, 0x22, 0x54};
    EXPECT_EQ(sniffer->TellPhys(nullptr, TELL_PDEV_RESTORED, reinterpret_cast<uint8_t*>(&back), 3), 0);
    ReportLost();
    ReportLost();
    Pass();
    EXPECT_EQ(sniffer->probeMode, SioSniffer::kModeNothingLeft);

    // Notices for other ports or high addresses change nothing; a grown mask rebuilds.
    DeviceID other{kSlot, 0x33, 0x54};
    DeviceID high{kSlot, 0x11, 0x85};
    EXPECT_EQ(sniffer->TellPhys(nullptr, TELL_PDEV_REMOVED, reinterpret_cast<uint8_t*>(&other), 3), 0);
    EXPECT_EQ(sniffer->TellPhys(nullptr, TELL_PDEV_REMOVED, reinterpret_cast<uint8_t*>(&high), 3), 0);
    EXPECT_EQ(sniffer->probeMode, SioSniffer::kModeNothingLeft);
    Mask({0x54, 0x10});
    EXPECT_EQ(sniffer->TellPhys(nullptr, TELL_MASK_CHANGED, nullptr, 32), 0);
    Pass();
    EXPECT_EQ(sniffer->deviceId.address, 0x10);
}

TEST_F(SnifferTest, DockableCardFollowsMainsPower) {
    // The power supplies as sysfs shows them.
    std::string pattern =
        (fs::temp_directory_path() / ("vesk-power-" + std::to_string(getpid()) + "-XXXXXX"));
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path power = pattern;
    fs::create_directories(power / "AC");
    std::ofstream(power / "AC" / "type") << "Mains\n";
    auto mains = [&](bool online) { std::ofstream(power / "AC" / "online") << (online ? "1\n" : "0\n"); };
    chSetPowerSupplyRootForTesting(power);
    fs::create_directories(scratch.home() / "log");
    scratch.comd().traceOptions = 2;
    clTraceInit();

    adapter->adapterKey = SioSniffer::kDockableAdapterKey;
    Mask({0x42, 0x49, 0x10});
    Start();
    mains(false);
    Pass();
    EXPECT_EQ(sniffer->dock, 0);
    EXPECT_EQ(adapter->IsDocked(), 0);
    EXPECT_EQ(
        std::vector<uint8_t>(adapter->undockedAddresses, adapter->undockedAddresses + adapter->undockedCount),
        (std::vector<uint8_t>{0x42, 0x49}));
    // The undocked list, each address given four reports; two quiet sweeps and it idles.
    const std::vector<Visit> undocked = {{0x11, 0x42, 4}, {0x11, 0x49, 4}};
    EXPECT_EQ(Sweep(), undocked);
    Pass();
    EXPECT_EQ(Sweep(), undocked);
    EXPECT_EQ(sniffer->idle, 1);

    mains(true);
    adapter->pdevListChanged = 0;
    Pass();
    EXPECT_EQ(adapter->IsDocked(), 1);
    EXPECT_EQ(sniffer->idle, 0);
    EXPECT_EQ(adapter->pdevListChanged, 1);
    EXPECT_EQ(sniffer->deviceId.address, 0x10) << "the docked list, rebuilt";

    clTraceTerm();
    scratch.comd().traceOptions = 0;
    chSetPowerSupplyRootForTesting({});
    std::ifstream in(scratch.home() / "log" / "kivtrace.log", std::ios::binary);
    const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t undock = trace.find("--> Dock state changed to FALSE\n");
    EXPECT_NE(undock, std::string::npos);
    EXPECT_NE(trace.find("--> Dock state changed to TRUE\n", undock), std::string::npos);
    std::error_code ignored;
    fs::remove_all(power, ignored);
}

TEST_F(SnifferTest, LinkEventsAreLoggedAsFaults) {
    Start();
    const uint8_t data[] = {1, 2};
    struct Case {
        const char* name;
        std::function<void()> call;
        uint32_t event, minor;
    };
    const Case cases[] = {
        {"CommandResetInProgress", [&] { sniffer->CommandResetInProgress(); }, 1601, 0},
        {"LastAckLost", [&] { sniffer->LastAckLost(data, 2); }, 1603, 0},
        {"LastAckLost, queue full",
         [&] {
             adapter->result = SIODEVICE::kQueueFull;
             sniffer->LastAckLost(data, 2);
             adapter->result = 0;
         },
         1603, 607},
        {"LastMsgAcked", [&] { sniffer->LastMsgAcked(); }, 1604, 0},
        {"LastMsgLost", [&] { sniffer->LastMsgLost(data, 2); }, 1605, 0},
        {"InSequenceMsgRcvd", [&] { sniffer->InSequenceMsgRcvd(data, 2); }, 1606, 0},
        {"PowerOnResetInProgress", [&] { sniffer->PowerOnResetInProgress(); }, 1607, 0},
        {"ResetComplete", [&] { sniffer->ResetComplete(); }, 1609, 0},
        {"SendAnyPendingMessage", [&] { EXPECT_EQ(sniffer->SendAnyPendingMessage(), 321); }, 1610, 0},
        {"SequenceResetInProgress", [&] { sniffer->SequenceResetInProgress(data, 2); }, 1611, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = events.events().size();
        c.call();
        const auto logged = events.events();
        ASSERT_EQ(logged.size(), before + 1);
        EXPECT_EQ(logged.back().eventId, c.event);
        EXPECT_EQ(logged.back().major, 321u);
        EXPECT_EQ(logged.back().minor, c.minor);
    }
    EXPECT_TRUE(sniffer->TestFlags(SioSniffer::kFlagPowerOnReset));
}

TEST_F(SnifferTest, FoundByItsClassWhereverItStandsAndLeavesTheAdapterAsItFoundIt) {
    adapter->openCount = 1;  // one device attached
    Mask({0x10});
    Start();
    Pass();
    ASSERT_EQ(sniffer->deviceId.address, 0x10);
    EXPECT_EQ(adapter->openCount, 1) << "the sniffer does not attach";
    EXPECT_EQ(slot->DeleteSniffer(), 0);
    EXPECT_EQ(slottest::listOf(*slot).size(), 0u);
    EXPECT_EQ(slot->snifferCreated, 0);
    EXPECT_EQ(adapter->openCount, 1);
    adapter->openCount = 0;
}

// With the adapter manager itself: the poll list carries the address the sniffer stands in for, and
// the rate it asks for.
TEST(SnifferPollListTest, TheAdapterManagersPollListFollowsTheSniffer) {
    plat::ScopedManualClock clock;
    devtest::ScratchComd scratch;
    EventRecorder events;  // the manager has no driver here
    auto made = std::make_unique<SLOT>(2, kSlot, "SioSlot");
    SLOT* slot = made.get();
    scratch.comd().slots[kSlot] = std::move(made);
    ASSERT_EQ(slot->slotMutex.Open(), 0);
    slot->adapter = std::make_unique<SIOAM>(kSlot, 2, "SIOAM");
    auto* am = static_cast<SIOAM*>(slot->adapter.get());
    am->portCount = 1;
    am->portList[0] = 0x11;
    am->started = 1;
    am->runState = SIOAM::kStateRunning;
    std::memset(slot->addressMask, 0, sizeof slot->addressMask);
    slot->addressMask[0x20 / 32] |= 1u << (0x20 % 32);
    ASSERT_EQ(slot->CreateSniffer(SioSniffer::kClassId), 0);

    clock->advance(100);
    am->Run(kSlot, 0);
    EXPECT_EQ(am->pendingPollList[0], 0x11);
    EXPECT_EQ(am->pendingPollList[1], 0x00);
    EXPECT_EQ(am->pendingPollList[2], 0x11);
    EXPECT_EQ(am->pendingPollList[3], 0x20);
    EXPECT_EQ(am->pendingParameters[2], 32);

    slot->DeleteAllPdevs();
    slot->DeleteAdapter();
}

}  // namespace
