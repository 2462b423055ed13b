// The slot base and the adapter base: the address mask, adapters and PDEVs made through the plug-in
// tables (libraries loaded on first need, again after a failure), the slot's list of PDEVs and the
// notices to its sniffer, high addresses, deleting and opening all PDEVs, the status lines, service
// passes that throw, and a lock that times out.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/planar/PlanarSniffer.h"
#include "core/resources/ClassTables.h"
#include "core/slots/AddressTable.h"
#include "core/slots/PluginTables.h"
#include "core/slots/SLOT.h"
#include "core/slots/SlotLock.h"
#include "core/tests/DeviceFakes.h"
#include "core/tests/EventRecorder.h"
#include "core/tests/LogTestSupport.h"
#include "core/tests/SlotTestSupport.h"
#include "platform/base/WinError.h"
#include "platform/sync/Sync.h"
#include "platform/testsupport/ManualClock.h"

namespace {

using slottest::RecordingSniffer;
using slottest::TestAdapter;
using slottest::TestPdev;

constexpr uint8_t kSlot = 3;
constexpr uint8_t kPort = 0x11;

std::vector<uint32_t> eventIds(EventRecorder& recorder) {
    std::vector<uint32_t> ids;
    for (const auto& e : recorder.events()) ids.push_back(e.eventId);
    return ids;
}

// The mask is 32 bytes, one bit per address, lowest bit first: 0x7E (126) is bit 6 of byte 15.
bool maskBit(SLOT& slot, unsigned address) {
    std::array<uint8_t, 32> mask{};
    slot.GetAddressMask(mask);
    return (mask[address / 8] >> (address % 8) & 1) != 0;
}

class SlotTest : public ::testing::Test {
  protected:
    // Every test starts on a slot of adapter key 0, whose Init makes the PLANAR adapter.
    SlotTest() { slot = &Replace(0); }

    // A new slot of that adapter key in the subsystem object's table (the former one goes).
    SLOT& Replace(uint16_t adapterKey) {
        // The slot is stored at index kSlot in the scratch subsystem object's table; the
        // assignment destroys the slot that was there.
        auto made = std::make_unique<SLOT>(static_cast<short>(adapterKey), kSlot, "TESTSLOT");
        // The reference is taken before the move, because the move empties made.
        SLOT& made_ = *made;
        scratch.comd().slots[kSlot] = std::move(made);
        return made_;
    }

    // Links a new PDEV; the slot owns it from then on.
    template <class T, class... Args>
    T& Link(Args&&... args) {
        // The slot owns the PDEV only after AddPdev, when release hands it over; the returned
        // reference stays valid while the slot lists it.
        auto pdev = std::make_unique<T>(std::forward<Args>(args)...);
        EXPECT_EQ(slot->AddPdev(pdev.get()), 0);
        return *pdev.release();
    }

    devtest::ScratchComd scratch;
    SLOT* slot = nullptr;
    EventRecorder events;
};

TEST_F(SlotTest, ConstructionMarksEveryAddressThatHasAClass) {
    for (unsigned address = 0; address < 256; ++address) {
        // Only the first 128 addresses have table rows, so the bit at or above 128 must always be
        // clear.
        const bool classed = address < 128 && AddressTable[address].deviceClass != 0;
        if (classed) {
            EXPECT_TRUE(maskBit(*slot, address)) << address;
            EXPECT_TRUE(IsAddressRegistered(static_cast<uint8_t>(address))) << address;
        } else if (address >= 128 || !IsAddressRegistered(static_cast<uint8_t>(address))) {
            EXPECT_FALSE(maskBit(*slot, address)) << address;
        }
    }
}

TEST_F(SlotTest, InitMakesTheAdapterOfTheSlotsKey) {
    {
        logtest::DebugCapture debug;
        // The capture ends with this block, so only the PLANAR line is compared.
        ASSERT_EQ(slot->Init(), 0);
        EXPECT_EQ(debug.text(), "--> PLANAR created\n");
    }
    ADAPTER* adapter = nullptr;
    slot->GetAdapter(adapter);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->ShortName(), "PLANAR  ");
    EXPECT_EQ(adapter->slotIndex, kSlot);
    EXPECT_EQ(adapter->slotPdevs, &slot->pdevs);
    EXPECT_EQ(adapter->ValidatePort(0), 0);
    // This adapter accepts port 0 and refuses kPort with 328.
    EXPECT_EQ(adapter->ValidatePort(kPort), 328);
    EXPECT_TRUE(events.events().empty());

    // A key without a row in the adapter table.
    SLOT& unknown = Replace(7);
    EventRecorder recorder;
    // Key 7 has no row: Init fails with 321, no adapter is made, and one event 1021 is logged.
    EXPECT_EQ(unknown.Init(), 321);
    unknown.GetAdapter(adapter);
    EXPECT_EQ(adapter, nullptr);
    const auto logged = recorder.events();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].eventId, 1021u);
    EXPECT_EQ(logged[0].major, 301u);
    EXPECT_EQ(logged[0].minor, 327u);
}

TEST_F(SlotTest, LibrariesLoadOnFirstNeedAndAreTriedAgainAfterAFailure) {
    // A row loads once per process, and a library stays loaded: a repeated run has nothing to load.
    PluginTables& tables = PluginTables::instance();
    // Loaded rows stay loaded for the whole process, so the checks below can run only once per
    // run.
    if (tables.AdapterRow(tables.FindAdapterRow(8)).loaded != 0)
        GTEST_SKIP() << "rows loaded by an earlier run";
    slottest::ScratchRoot root;
    logtest::DebugCapture debug;

    // Adapter key 8: class 3900 from "kiva7354.dll".
    slot = &Replace(8);
    // The library is missing, so both calls fail with 337. The second shows that the failure is
    // not remembered and the load is tried again.
    EXPECT_EQ(slot->Init(), 337);
    EXPECT_EQ(slot->Init(), 337);
    // Once the library is installed in the scratch root, the next Init loads it and makes its
    // adapter.
    root.install(VESK_SLOT_TEST_PLUGIN, "kiva7354");
    ASSERT_EQ(slot->Init(), 0);
    ADAPTER* adapter = nullptr;
    slot->GetAdapter(adapter);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->ShortName(), "PLUGADPT");
    EXPECT_EQ(adapter->adapterKey, 8);

    // Address 0x1C, class 16100: "kivkob50.dll" and "kivkbdob.dll" (which never comes: it is not
    // needed). The class is registered already, but its row loads only with its own library.
    auto& sniffer = Link<RecordingSniffer>(kSlot);
    const DeviceID id{kSlot, kPort, 0x1C};
    std::unique_ptr<PDEV> pdev;
    // The first of the two libraries is missing, so both calls fail and return no PDEV; the
    // sniffer hears nothing because no row loaded.
    EXPECT_EQ(slot->CreatePdev(id, 16100, pdev), 337);
    EXPECT_EQ(slot->CreatePdev(id, 16100, pdev), 337);
    EXPECT_EQ(pdev, nullptr);
    EXPECT_TRUE(sniffer.notices.empty());
    EXPECT_TRUE(IsAddressRegistered(0x7E));  // by the library's registration
    EXPECT_FALSE(maskBit(*slot, 0x7E));      // not yet in the mask

    // The alias makes the needed library name resolve to the installed plugin.
    root.alias("kiva7354", "kivkob50");
    // The row loads now and the mask is refreshed so 0x7E appears; the sniffer gets one notice
    // 1233 carrying 32 zero bytes.
    ASSERT_EQ(slot->CreatePdev(id, 16100, pdev), 0);
    ASSERT_NE(pdev, nullptr);
    EXPECT_EQ(pdev->ShortName(), "PLUGPDEV");
    EXPECT_EQ(pdev->deviceId, id);
    EXPECT_TRUE(maskBit(*slot, 0x7E));
    ASSERT_EQ(sniffer.notices.size(), 1u);
    EXPECT_EQ(sniffer.notices[0], (RecordingSniffer::Notice{1233, std::vector<uint8_t>(32, 0)}));

    // Loaded once: the row is not loaded again, nor the mask refreshed.
    std::unique_ptr<PDEV> second;
    // CreatePdev hands the PDEV back without listing it, so a second one under the same DeviceID
    // is made too.
    ASSERT_EQ(slot->CreatePdev(DeviceID{kSlot, kPort, 0x1C}, 16100, second), 0);
    EXPECT_EQ(sniffer.notices.size(), 1u);
    EXPECT_TRUE(events.events().empty());
    // Each created PDEV prints its DeviceID as slot.port.address in hex, 3.11.1c here.
    EXPECT_EQ(debug.text(),
              "--> PLUGADPT created\n--> PLUGPDEV (3.11.1c) created\n--> PLUGPDEV (3.11.1c) created\n");
}

TEST_F(SlotTest, CreatePdevRefusesWhatTheTablesOrRegistryDoNotHold) {
    // A library that loads but registers nothing: address 0xFD's class 18300, "kivkbswp.dll".
    slottest::ScratchRoot root;
    root.install(VESK_TEST_PLUGIN, "kivkbswp");
    struct Case {
        const char* what;
        DeviceID id;
        int requested;
        int expected;
    };
    // The third case fails with -1 and the others with 321; each is logged once as event 1022 with
    // the result as major.
    const Case cases[] = {
        {"another slot's", {kSlot + 1, kPort, 0x10}, 1700, 321},
        {"no row", {kSlot, kPort, 0x90}, 1700, 321},
        {"class nobody registered", {kSlot, 0, 0xFD}, 18300, -1},
    };
    for (const auto& c : cases) {
        EventRecorder recorder;
        std::unique_ptr<PDEV> pdev;
        EXPECT_EQ(slot->CreatePdev(c.id, c.requested, pdev), c.expected) << c.what;
        EXPECT_EQ(pdev, nullptr) << c.what;
        const auto logged = recorder.events();
        ASSERT_EQ(logged.size(), 1u) << c.what;
        EXPECT_EQ(logged[0].eventId, 1022u) << c.what;
        EXPECT_EQ(logged[0].major, static_cast<uint32_t>(c.expected)) << c.what;
        // Minor packs slot, port and address into the top three bytes: {3, 0x11, 0x90} gives
        // 0x03119000.
        EXPECT_EQ(logged[0].minor,
                  uint32_t{c.id.slot} << 24 | uint32_t{c.id.port} << 16 | uint32_t{c.id.address} << 8)
            << c.what;
    }
}

TEST_F(SlotTest, AddPdevPutsDevicesFirstAndTheSnifferLastAndRefusesDuplicates) {
    auto& sniffer = Link<RecordingSniffer>(kSlot);
    auto& a = Link<TestPdev>(DeviceID{kSlot, kPort, 0x20});
    auto& b = Link<TestPdev>(DeviceID{kSlot, kPort, 0x21});
    // Each new device goes in front of those already listed, and the sniffer, linked first, stays
    // last.
    const std::vector<PDEV*> order{&b, &a, &sniffer};
    EXPECT_EQ(slottest::listOf(*slot), order);

    TestPdev twin(DeviceID{kSlot, kPort, 0x20});
    TestPdev stranger(DeviceID{kSlot + 1, kPort, 0x22});
    struct Case {
        const char* what;
        PDEV* pdev;
        uint32_t event;
    };
    // Each refusal returns 321, logs one event with the rejected PDEV's slot as minor, and leaves
    // the list unchanged.
    const Case cases[] = {
        {"listed already", &a, 1013},
        {"its DeviceID taken", &twin, 1015},
        {"another slot's", &stranger, 1012},
    };
    for (const auto& c : cases) {
        EventRecorder recorder;
        EXPECT_EQ(slot->AddPdev(c.pdev), 321) << c.what;
        const auto logged = recorder.events();
        ASSERT_EQ(logged.size(), 1u) << c.what;
        EXPECT_EQ(logged[0].eventId, c.event) << c.what;
        EXPECT_EQ(logged[0].minor, c.pdev->deviceId.slot) << c.what;
        EXPECT_EQ(slottest::listOf(*slot), order) << c.what;
    }
}

TEST_F(SlotTest, RemovePdevTellsTheAdapterAndTheSniffer) {
    ASSERT_EQ(slot->Init(), 0);
    auto& sniffer = Link<RecordingSniffer>(kSlot);
    auto& a = Link<TestPdev>(DeviceID{kSlot, kPort, 0x20});
    auto& b = Link<TestPdev>(DeviceID{kSlot, kPort, 0x21});

    ASSERT_EQ(slot->RemovePdev(&a), 0);
    // After RemovePdev the test owns the PDEV again and deletes it when the test ends.
    std::unique_ptr<PDEV> removedA(&a);  // the slot let go of it
    // The sniffer's notice 1231 carries the slot, port and address of the PDEV that left.
    EXPECT_EQ(sniffer.notices, (std::vector<RecordingSniffer::Notice>{{1231, {kSlot, kPort, 0x20}}}));
    EXPECT_EQ(slot->adapter->pdevListChanged.load(), 1);
    EXPECT_EQ(slottest::listOf(*slot), (std::vector<PDEV*>{&b, &sniffer}));
    EXPECT_TRUE(events.events().empty());

    // Not listed: 1019; another PDEV under a listed DeviceID: 1018 on the way.
    EXPECT_EQ(slot->RemovePdev(&a), 321);
    TestPdev twin(b.deviceId);
    EXPECT_EQ(slot->RemovePdev(&twin), 321);
    // The twin finds a different PDEV under its DeviceID (1018) and is then found unlisted (1019).
    EXPECT_EQ(eventIds(events), (std::vector<uint32_t>{1019, 1018, 1019}));

    // A sniffer that does not take the notice: 1026 with its answer. The sniffer leaving tells nobody.
    sniffer.answer = 311;
    ASSERT_EQ(slot->RemovePdev(&b), 0);
    std::unique_ptr<PDEV> removedB(&b);
    ASSERT_EQ(slot->RemovePdev(&sniffer), 0);
    std::unique_ptr<PDEV> removedSniffer(&sniffer);
    EXPECT_EQ(sniffer.notices.size(), 2u);
    const auto logged = events.events();
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged[3].eventId, 1026u);
    EXPECT_EQ(logged[3].minor, 311u);
    EXPECT_TRUE(slottest::listOf(*slot).empty());
}

TEST_F(SlotTest, FindPdevMapsHighAddressesFirst) {
    auto& drawer = Link<TestPdev>(DeviceID{kSlot, kPort, 0x54});
    auto& nvram = Link<TestPdev>(DeviceID{kSlot, kPort, 0x51});
    auto& high = Link<TestPdev>(DeviceID{kSlot, kPort, 0x90});
    struct Case {
        uint8_t address;
        PDEV* expected;
    };
    // 0x83 and 0x84 map to the PDEV at 0x54, and 0x86 maps to the one at 0x51. 0x90 is matched as
    // it stands, and 0x55, which is unlisted, returns 0 with a null PDEV.
    const Case cases[] = {
        {0x84, &drawer}, {0x83, &drawer}, {0x54, &drawer}, {0x86, &nvram},
        {0x90, &high},   {0x55, nullptr}, {0x51, &nvram},
    };
    for (const auto& c : cases) {
        // The result is preset so the test shows that FindPdev overwrites it in every case, null
        // included.
        PDEV* found = &high;
        EXPECT_EQ(slot->FindPdev(DeviceID{kSlot, kPort, c.address}, found), 0) << int{c.address};
        EXPECT_EQ(found, c.expected) << int{c.address};
    }
    EXPECT_TRUE(events.events().empty());

    PDEV* found = &high;
    // Another slot's DeviceID returns 326, nulls the result and logs 1004.
    EXPECT_EQ(slot->FindPdev(DeviceID{kSlot + 1, kPort, 0x54}, found), 326);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(eventIds(events), std::vector<uint32_t>{1004});
}

TEST_F(SlotTest, AdapterDefaults) {
    // The adapter finds the slot's PDEV list by slot number in the scratch subsystem object.
    TestAdapter adapter(kSlot);
    EXPECT_EQ(adapter.slotPdevs, &slot->pdevs);
    EXPECT_EQ(adapter.running.load(), 1);
    EXPECT_EQ(adapter.started, 0);
    EXPECT_EQ(adapter.GetPortList(), adapter.portList);

    struct PortCase {
        int portCount;
        std::array<uint8_t, 4> ports;
        int port;
        int expected;
    };
    // A port is valid only if it is among the first portCount entries; a count of 0 or -1 refuses
    // every port with 328.
    const PortCase ports[] = {
        {-1, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFF, 328},  // as constructed: no port
        {1, {0x11, 0x22, 0xFF, 0xFF}, 0x11, 0},
        {1, {0x11, 0x22, 0xFF, 0xFF}, 0x22, 328},  // only the first portCount bytes count
        {2, {0x11, 0x22, 0xFF, 0xFF}, 0x22, 0},
        {0, {0x11, 0x22, 0xFF, 0xFF}, 0x11, 328},
    };
    for (const auto& c : ports) {
        adapter.portCount = c.portCount;
        std::copy(c.ports.begin(), c.ports.end(), adapter.portList);
        EXPECT_EQ(adapter.ValidatePort(c.port), c.expected) << c.portCount << "/" << c.port;
    }

    // Eleven addresses are offered and ten kept: the count stops at 10 and the last entry holds
    // address 10, so 11 was dropped.
    for (uint8_t address = 1; address <= 11; ++address) adapter.AddUndockedAddress(address);
    EXPECT_EQ(adapter.undockedCount, 10);
    EXPECT_EQ(adapter.undockedAddresses[9], 10);
    adapter.SetDocked();
    EXPECT_EQ(adapter.IsDocked(), 1);
    EXPECT_EQ(adapter.SetUndocked(), 0);
    EXPECT_EQ(adapter.undockedCount, 0);
    EXPECT_EQ(adapter.IsDocked(), 0);

    // The base adapter refuses NVRAM and power requests with 321.
    EXPECT_EQ(adapter.NvramRead(nullptr, 0), 321);
    EXPECT_EQ(adapter.NvramWrite(nullptr, 0), 321);
    EXPECT_EQ(adapter.PowerRequest(nullptr, 0), 321);
    adapter.StopRunning();
    EXPECT_EQ(adapter.running.load(), 0);

    int count = -1;
    // Two opens and one close leave a count of 1.
    adapter.Open(nullptr);
    adapter.Open(nullptr);
    EXPECT_EQ(adapter.Close(nullptr, count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(events.events().empty());
    {
        // Destroyed while still open, the adapter logs event 101 with major 321.
        TestAdapter attached(kSlot);
        attached.Open(nullptr);
    }
    const auto logged = events.events();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].eventId, 101u);
    EXPECT_EQ(logged[0].major, 321u);
    EXPECT_EQ(adapter.Close(nullptr, count), 0);
    // Closing at zero returns 0 and leaves the count at 0.
    EXPECT_EQ(adapter.Close(nullptr, count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(SlotTest, DeleteAllPdevsKeepsOneAClientHoldsOpenAndMarksItOffline) {
    devtest::PostedMessages posted;
    bool heldGone = false, idleGone = false;
    auto& held = Link<TestPdev>(DeviceID{kSlot, kPort, 0x20});
    held.destroyed = &heldGone;
    held.Open(nullptr);
    held.Open(nullptr);  // a client's open besides the slot's
    held.SetFlags(STG::kFlagLinkUp | STG::kFlagConfirmed);
    auto& idle = Link<TestPdev>(DeviceID{kSlot, kPort, 0x21});
    idle.destroyed = &idleGone;
    idle.Open(nullptr);

    // The slot's close takes idle's only open, so idle is deleted. Held keeps the client's open,
    // stays listed with a count of 1, loses both flags and posts one offline notice.
    slot->DeleteAllPdevs();
    EXPECT_TRUE(idleGone);
    EXPECT_FALSE(heldGone);
    EXPECT_EQ(slottest::listOf(*slot), std::vector<PDEV*>{&held});
    EXPECT_EQ(held.openCount, 1);
    EXPECT_FALSE(held.TestFlags(STG::kFlagLinkUp | STG::kFlagConfirmed));
    const auto messages = posted.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].msg, POSM_SYS_DEVICE_OFFLINE);
    const auto logged = events.events();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].eventId, 1003u);
    EXPECT_EQ(logged[0].minor, 2u | 1u);  // the snapshot's size OR the number deleted
}

// A PDEV handed over to the adapter for deletion is the adapter's to delete: deleting all PDEVs passes it
// over (taken there too, it was deleted twice when the slot was terminated), and terminating the slot
// deletes it once, with the adapter, leaving the list empty.
TEST_F(SlotTest, APdevHandedToTheAdapterIsDeletedOnlyByTheAdapter) {
    ASSERT_EQ(slot->Init(), 0);
    ASSERT_NE(slot->adapter, nullptr);
    bool readyGone = false, otherGone = false;
    auto& ready = Link<TestPdev>(DeviceID{kSlot, kPort, 0x20});
    ready.destroyed = &readyGone;
    auto& other = Link<TestPdev>(DeviceID{kSlot, kPort, 0x21});
    other.destroyed = &otherGone;
    // The PDEV is placed in the adapter's ready list as well as the slot's.
    ASSERT_EQ(slot->adapter->readyPdevs.linkin(&ready), 0);

    // The PDEV the adapter holds stays listed and undeleted; only the other one is deleted.
    slot->DeleteAllPdevs();
    EXPECT_TRUE(otherGone);
    EXPECT_FALSE(readyGone) << "deleted beside the adapter";
    EXPECT_EQ(slottest::listOf(*slot), std::vector<PDEV*>{&ready});

    // Term deletes it once through the adapter, empties the list and drops the adapter, logging
    // nothing.
    EXPECT_EQ(slot->Term(), 0);
    EXPECT_TRUE(readyGone);
    EXPECT_TRUE(slottest::listOf(*slot).empty());
    EXPECT_EQ(slot->adapter, nullptr);
    EXPECT_TRUE(events.events().empty()) << eventIds(events).front();
}

TEST_F(SlotTest, OpenAllPdevsClosesAgainWhatItOpenedWhenOneFails) {
    auto& last = Link<TestPdev>(DeviceID{kSlot, kPort, 0x20});
    auto& failing = Link<TestPdev>(DeviceID{kSlot, kPort, 0x21});
    auto& first = Link<TestPdev>(DeviceID{kSlot, kPort, 0x22});
    failing.openResult = 305;
    // The list runs first, failing, last. First opens, failing refuses with 305, first is closed
    // again and last is never opened, so every count stays 0.
    EXPECT_EQ(slot->OpenAllPdevs(), 305);
    EXPECT_EQ(first.openCount, 0);
    EXPECT_EQ(failing.openCount, 0);
    EXPECT_EQ(last.openCount, 0);
    const auto logged = events.events();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].eventId, 1027u);
    EXPECT_EQ(logged[0].major, 305u);
    // Minor is 0x00030001: 1 in the low half and 3 in the high half.
    EXPECT_EQ(logged[0].minor, 1u | 3u << 16);

    failing.openResult = 0;
    // With the failure gone, every PDEV opens once.
    EXPECT_EQ(slot->OpenAllPdevs(), 0);
    EXPECT_EQ(first.openCount + failing.openCount + last.openCount, 3);
}

TEST_F(SlotTest, CreateSnifferMakesOneAndDeleteSnifferTakesItAway) {
    ASSERT_EQ(slot->Init(), 0);
    ASSERT_EQ(slot->CreateSniffer(PlanarSniffer::kClassId), 0);
    // The second call still leaves one sniffer listed.
    ASSERT_EQ(slot->CreateSniffer(PlanarSniffer::kClassId), 0);
    auto list = slottest::listOf(*slot);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->ShortName(), "SYPLNSNF");
    // The sniffer sits on port 0 at address 0xFE, and its Init opened the adapter once.
    EXPECT_EQ(list[0]->deviceId, (DeviceID{kSlot, 0, 0xFE}));
    EXPECT_EQ(slot->adapter->openCount, 1);  // attached at its Init

    // Deleting the sniffer closes the adapter again.
    EXPECT_EQ(slot->DeleteSniffer(), 0);
    EXPECT_TRUE(slottest::listOf(*slot).empty());
    EXPECT_EQ(slot->adapter->openCount, 0);
    EXPECT_TRUE(events.events().empty());

    // One linked already: kept, and noted (1025).
    auto& present = Link<RecordingSniffer>(kSlot);
    // A sniffer that is already linked is kept; the call still returns 0 and logs 1025.
    EXPECT_EQ(slot->CreateSniffer(PlanarSniffer::kClassId), 0);
    EXPECT_EQ(slottest::listOf(*slot), std::vector<PDEV*>{&present});
    EXPECT_EQ(eventIds(events), std::vector<uint32_t>{1025});
}

TEST_F(SlotTest, DisplayStatusShowsOneLinePerDevice) {
    Link<RecordingSniffer>(kSlot);
    auto& keyboard = Link<TestPdev>(DeviceID{kSlot, kPort, 0x20}, "KEYBOARD");
    keyboard.SetFlags(STG::kFlagConfirmed);
    keyboard.ecLevel = 0x12;
    keyboard.msgsLost = 7;
    Link<TestPdev>(DeviceID{kSlot, kPort, 0x2A}, "DISPLAY");
    logtest::DebugCapture debug;
    // The sniffer prints no line. Devices appear newest first: the name padded to eight
    // characters, the DeviceID as two hex digits each, Online only with the confirmed flag, the EC
    // level in hex, then the counters.
    slot->DisplayStatus();
    EXPECT_EQ(debug.text(),
              "DISPLAY  (03.11.2a) Offline 00      0      0      0      0      0      0      0\n"
              "KEYBOARD (03.11.20)  Online 12      7      0      0      0      0      0      0\n");
}

// Whether another thread can take the slot's mutex at once.
bool freeForOthers(SLOT& slot) {
    bool taken = false;
    // The try runs on its own thread with a zero timeout, so the answer is about other threads
    // rather than the holder taking the mutex again.
    std::thread([&] {
        taken = plat::waitForSingleObject(slot.slotMutex.handle(), 0) == plat::WAIT_OBJECT_0;
        if (taken) plat::releaseMutex(slot.slotMutex.handle());
    }).join();
    return taken;
}

TEST_F(SlotTest, AServicePassThatThrowsEndsWithZeroAndGivesBackWhatItTook) {
    // Without an adapter, a service pass returns 337.
    EXPECT_EQ(slot->ServiceInterrupt(1), 337);  // no adapter

    struct Case {
        const char* what;
        bool callerHolds;
        std::function<int(SLOT&)> run;
    };
    const Case cases[] = {
        {"two locks taken by hand", false,
         [](SLOT& s) -> int {
             s.Lock();
             s.Lock();
             throw std::runtime_error("pass");
         }},
        {"a guard", false,
         [](SLOT& s) -> int {
             SlotLock lock(s);
             throw std::runtime_error("pass");
         }},
        {"nothing taken", false, [](SLOT&) -> int { throw 7; }},
        {"the caller holds the slot", true,
         [](SLOT& s) -> int {
             s.Lock();
             throw std::runtime_error("pass");
         }},
    };
    for (const auto& c : cases) {
        auto adapter = std::make_unique<TestAdapter>(kSlot);
        adapter->run = [&](int, int) { return c.run(*slot); };
        // Each case installs a fresh adapter whose run executes the case on the slot.
        slot->adapter = std::move(adapter);
        if (c.callerHolds) {
            ASSERT_EQ(slot->Lock(), 0);
        }
        // A throwing pass returns 0 and releases every lock it took, however it took them; a lock
        // the caller held before the pass stays held.
        EXPECT_EQ(slot->ServiceInterrupt(1), 0) << c.what;
        EXPECT_EQ(slot->HeldByThisThread(), c.callerHolds) << c.what;
        if (c.callerHolds) slot->Unlock();
        EXPECT_TRUE(freeForOthers(*slot)) << c.what;
    }
    EXPECT_TRUE(events.events().empty());  // nothing released twice (1028)

    auto adapter = std::make_unique<TestAdapter>(kSlot);
    TestAdapter& passing = *adapter;
    // ServiceInterrupt passes the slot number and its argument to run and returns run's result: 3
    // * 100 + 1 = 301.
    passing.run = [](int slotNumber, int arg) { return slotNumber * 100 + arg; };
    // The stop callback locks and throws, yet StopAdapter still clears running and gives the mutex
    // back.
    passing.stop = [this] {
        slot->Lock();
        throw std::runtime_error("stop");
    };
    slot->adapter = std::move(adapter);
    EXPECT_EQ(slot->ServiceInterrupt(1), kSlot * 100 + 1);
    slot->StopAdapter();
    EXPECT_EQ(passing.running.load(), 0);
    EXPECT_TRUE(freeForOthers(*slot));
}

TEST_F(SlotTest, ALockThatTimesOutFailsTheOperationAndTouchesNothing) {
    plat::ScopedManualClock clock;
    std::promise<void> taken, release;
    // The holder thread keeps the slot locked until release is set, so every operation below has
    // to wait.
    std::thread holder([&] {
        slot->Lock();
        taken.set_value();
        release.get_future().wait();
        slot->Unlock();
    });
    taken.get_future().wait();

    TestPdev loose(DeviceID{kSlot, kPort, 0x30});
    struct Case {
        const char* what;
        std::function<int()> operation;
    };
    const Case cases[] = {
        {"AddPdev", [&] { return slot->AddPdev(&loose); }},
        {"FindPdev",
         [&] {
             PDEV* found = nullptr;
             return slot->FindPdev(loose.deviceId, found);
         }},
        {"OpenAllPdevs", [&] { return slot->OpenAllPdevs(); }},
    };
    for (const auto& c : cases) {
        EventRecorder recorder;
        // The operation runs on another thread so this one can step the clock.
        auto result = std::async(std::launch::async, c.operation);
        // For each millisecond of real time the manual clock jumps 1000 ms, until the operation's
        // wait on the lock runs out.
        while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            clock->advance(1000);
        // Each timed-out operation returns 329 and logs event 1020 with major 301 and minor 329.
        EXPECT_EQ(result.get(), 329) << c.what;
        const auto logged = recorder.events();
        ASSERT_EQ(logged.size(), 1u) << c.what;
        EXPECT_EQ(logged[0].eventId, 1020u) << c.what;
        EXPECT_EQ(logged[0].major, 301u) << c.what;
        EXPECT_EQ(logged[0].minor, 329u) << c.what;
    }
    release.set_value();
    holder.join();
    // The timed-out AddPdev never linked loose, so the list is still empty.
    EXPECT_TRUE(slottest::listOf(*slot).empty());
}

}  // namespace
