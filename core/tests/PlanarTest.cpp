// The planar slot: its adapter and sniffer at Init, the devices the keyboard driver names (looked for
// once, at the adapter's first run, over a scripted "\\.\KIVKBD"), devices that are absent or fail, and
// the output passes.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "contracts/DriverEnvelope.h"
#include "core/objects/COMD.h"
#include "core/planar/PlnrSlot.h"
#include "core/resources/ObjectSupport.h"
#include "core/tests/DeviceFakes.h"
#include "core/tests/EventRecorder.h"
#include "core/tests/SlotTestSupport.h"
#include "platform/base/WinError.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/device/ScriptedDevice.h"
#include "platform/sync/Sync.h"

namespace {

using plat::ScriptedDevice;
using plat::ScriptedReply;
using slottest::TestPdev;

// Tests the planar slot with fake device classes and a scripted keyboard. Each fake class returns
// the Init and Open results a test sets in gBehaviour, and the scripted keyboard answers the query
// with the fixture's answer array. Each test builds a fresh slot with MakeSlot, may first register
// the keyboard with Plug, then drives ServiceInterrupt. It then checks the slot's device list, the
// keyboard requests seen and the events recorded. gBehaviour is global and is cleared by the
// fixture and by each case loop, so the counts of made devices belong to one case only.
constexpr uint32_t kQueryKeyboardCode = 0xB4190;  // request 100 on a keyboard channel
// The keyboard and reader addresses on the planar slot, looked up with FindPdev after the first
// run.
constexpr DeviceID kKeyboard{0, 0, 0x81};
constexpr DeviceID kReader{0, 0, 0x82};

// How the planar device classes answer, per class id; set by each test.
struct ClassBehaviour {
    // A nonzero value is returned from Init instead of running PDEV::Init; zero lets the base
    // class run.
    int initResult = 0;
    int openResult = 0;
    // Raised by every constructor of the class, so a test can tell how many devices of a class
    // were built.
    int made = 0;
};
// Indexed with operator[], which inserts a default entry for an unseen class id, so an empty map
// after a run proves no fake class was constructed.
std::map<int, ClassBehaviour> gBehaviour;

// Stands in for the planar plug-ins' device classes.
class PlanarTestPdev : public PDEV {
  public:
    // Counting happens at construction, before Init or Open, so a device that later fails is still
    // counted as made.
    PlanarTestPdev(const DeviceID& id, int classId) : PDEV(id, "PLANARTD"), classId_(classId) {
        ++gBehaviour[classId].made;
    }
    using PDEV::Init;
    using PDEV::Open;
    int Init() override {
        const int rc = gBehaviour[classId_].initResult;
        return rc != 0 ? rc : PDEV::Init();
    }
    // Open works the same way as Init: a scripted nonzero result is returned without calling the
    // base Open.
    int Open(const VDEV* vdev) override {
        const int rc = gBehaviour[classId_].openResult;
        return rc != 0 ? rc : PDEV::Open(vdev);
    }
    int classId() const { return classId_; }

  private:
    int classId_;
};

// One instantiation per class id, so each registered creator passes its own id to the fake;
// nothrow new yields null instead of throwing when allocation fails.
template <int ClassId>
PDEV* makePlanar(const DeviceID& id) {
    return new (std::nothrow) PlanarTestPdev(id, ClassId);
}
// Namespace-scope registrations, made before any test runs: 15500, 15800 and 16600 are the
// keyboard classes the cases expect, and 10600 and 10700 are the reader classes.
const ObjectSupport registerKeyboard15500(15500, &makePlanar<15500>);
const ObjectSupport registerKeyboard15800(15800, &makePlanar<15800>);
const ObjectSupport registerKeyboard16600(16600, &makePlanar<16600>);
const ObjectSupport registerReader10600(10600, &makePlanar<10600>);
const ObjectSupport registerReader10700(10700, &makePlanar<10700>);

// Gives -1 for a PDEV not made by the fake classes, such as a TestPdev a test places itself.
int classOf(PDEV* pdev) {
    auto* planar = dynamic_cast<PlanarTestPdev*>(pdev);
    return planar != nullptr ? planar->classId() : -1;
}

class PlanarTest : public ::testing::Test {
  protected:
    PlanarTest() {
        // The keyboard channel's named events must not meet those of a parallel test process.
        setenv("VESK_NAMESPACE", ("plnrtest" + std::to_string(getpid())).c_str(), 1);
        // The planar rows' libraries; the classes themselves are registered by this program.
        root.install(VESK_TEST_PLUGIN, "kivkbdsp");
        // Every library the keyboard and reader rows name resolves to the one test plug-in under
        // these aliases.
        for (const char* name : {"kivk20an", "kivms2sp", "kivms3sp"}) root.alias("kivkbdsp", name);
        gBehaviour.clear();
        // The reply echoes the request, resized to 16 bytes with zero fill; only for the keyboard
        // query are three 16-bit words copied in at offset 8. With the default answer those words
        // are 0x87AB, 1 and 2.
        keyboard->setHandler([this](uint32_t code, std::span<const uint8_t> in) {
            std::vector<uint8_t> out(in.begin(), in.end());
            out.resize(8 + 8);
            if (code == kQueryKeyboardCode) {
                const uint16_t reply[3] = {answer[0], answer[1], answer[2]};
                std::memcpy(out.data() + 8, reply, sizeof reply);
            }
            return ScriptedReply::answer(out);
        });
    }

    // Registers the scripted device under the keyboard's name for the fixture's life; without it
    // the keyboard channel cannot be opened, as the no-driver case shows.
    void Plug() { keyboardName.emplace("KIVKBD", keyboard); }

    // A new planar slot 0, initialised; the former one goes.
    PlnrSlot& MakeSlot() {
        // The slot is made with key 0xF803, yet the factory test shows a planar slot's adapterKey
        // ends up 0 whatever the driver passed.
        auto made = std::make_unique<PlnrSlot>(static_cast<short>(0xF803), 0);
        PlnrSlot& slot = *made;
        // Storing the new slot in slots[0] destroys the previous one, so a reference returned by
        // an earlier MakeSlot must not be used afterwards.
        scratch.comd().slots[0] = std::move(made);
        EXPECT_EQ(slot.Init(), 0);
        return slot;
    }

    // Requests are kept for the fixture's whole life, across slots, in the order received, so
    // tests compare only what a case added.
    std::vector<uint32_t> KeyboardCodes() const {
        std::vector<uint32_t> codes;
        for (const auto& seen : keyboard->requests()) codes.push_back(seen.code);
        return codes;
    }

    slottest::ScratchRoot root;
    devtest::ScratchComd scratch;
    uint16_t answer[3] = {0x87AB, 1, 2};  // keyboard id, variant, reader type
    std::shared_ptr<ScriptedDevice> keyboard = std::make_shared<ScriptedDevice>();
    std::optional<plat::ScopedDeviceBackend> keyboardName;
};

TEST_F(PlanarTest, SlotType1IsThePlanarSlot) {
    // The planar slot type yields a PlnrSlot; the unknown type 3 further down yields null.
    std::unique_ptr<SLOT> planar = COMD::MakeSlot(COMD::kSlotTypePlanar, 0xF803, 0);
    ASSERT_NE(dynamic_cast<PlnrSlot*>(planar.get()), nullptr);
    EXPECT_EQ(planar->ShortName(), "PlnrSlot");
    EXPECT_EQ(planar->adapterKey, 0);  // the built-in planar adapter's row, whatever the driver said
    EXPECT_EQ(planar->slotNumber, 0);
    EXPECT_EQ(COMD::MakeSlot(3, 0xF803, 5), nullptr);
}

TEST_F(PlanarTest, InitMakesTheAdapterAndTheSnifferButAsksTheKeyboardNothing) {
    Plug();
    EventRecorder events;
    PlnrSlot& slot = MakeSlot();
    ASSERT_NE(slot.adapter, nullptr);
    EXPECT_EQ(slot.adapter->ShortName(), "PLANAR  ");
    EXPECT_EQ(slot.adapter->ValidatePort(0), 0);
    // Port 0 is accepted and port 1 is refused with 328.
    EXPECT_EQ(slot.adapter->ValidatePort(1), 328);
    EXPECT_EQ(slot.adapter->started, 0);
    // After Init the list holds only the sniffer, opened once, and no request has reached the
    // keyboard.
    const auto list = slottest::listOf(slot);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->ShortName(), "SYPLNSNF");
    EXPECT_EQ(list[0]->deviceId, (DeviceID{0, 0, 0xFE}));
    EXPECT_EQ(list[0]->deviceType, 0xFF);
    EXPECT_EQ(list[0]->vdevClassId, 1800);
    EXPECT_EQ(list[0]->openCount, 1);
    EXPECT_TRUE(KeyboardCodes().empty());
    EXPECT_TRUE(events.events().empty());
}

TEST_F(PlanarTest, TheFirstRunCreatesTheDevicesOfTheKeyboardOnce) {
    Plug();
    struct Case {
        const char* what;
        uint16_t id, variant, readerType;
        // Each case gives the keyboard's three reply words and the classes expected at the
        // keyboard and reader addresses.
        int keyboardClass, readerClass;  // 0: none
        bool keyboardThere;              // a PDEV stands at 0x81 already
    };
    const Case cases[] = {
        {"POS keyboard, variant 1, reader", 0x87AB, 1, 2, 15800, 10700, false},
        {"POS keyboard, other variant", 0x87AB, 0, 1, 16600, 10700, false},
        {"POS keyboard without reader", 0x87AB, 7, 0, 16600, 0, false},
        {"0x88AB without reader", 0x88AB, 0, 0, 15500, 0, false},
        {"0x88AB with reader", 0x88AB, 3, 4, 15500, 10600, false},
        {"unknown keyboard", 0x1234, 1, 2, 0, 0, false},
        {"keyboard there already", 0x87AB, 1, 2, 0, 10700, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gBehaviour.clear();
        PlnrSlot& slot = MakeSlot();
        PDEV* there = nullptr;
        // A TestPdev already standing at the keyboard address is kept as it is and no keyboard
        // class is made for it. The slot owns it once AddPdev succeeds, hence the release.
        if (c.keyboardThere) {
            auto pdev = std::make_unique<TestPdev>(kKeyboard);
            ASSERT_EQ(slot.AddPdev(pdev.get()), 0);
            there = pdev.release();
        }
        answer[0] = c.id;
        answer[1] = c.variant;
        answer[2] = c.readerType;
        // The number of requests before this case, so only the ones this case adds are compared.
        const size_t asked = KeyboardCodes().size();
        EventRecorder events;

        // Two runs, then a second planar start sent to the sniffer; exactly one added query proves
        // the keyboard is looked for once.
        EXPECT_EQ(slot.ServiceInterrupt(1), 0);
        EXPECT_EQ(slot.ServiceInterrupt(0), 0);
        // The sniffer is taken as the last entry, so the devices added after Init must stand ahead
        // of it.
        PDEV* sniffer = slottest::listOf(slot).back();
        EXPECT_EQ(sniffer->TellPhys(nullptr, TELL_PLANAR_START, nullptr, 0), 0);  // a second start

        const auto codes = KeyboardCodes();
        EXPECT_EQ(std::vector<uint32_t>(codes.begin() + static_cast<long>(asked), codes.end()),
                  std::vector<uint32_t>{kQueryKeyboardCode});
        PDEV* keyboardPdev = nullptr;
        PDEV* readerPdev = nullptr;
        // FindPdev returns 0 even when nothing stands at the address, leaving the pointer null.
        ASSERT_EQ(slot.FindPdev(kKeyboard, keyboardPdev), 0);
        ASSERT_EQ(slot.FindPdev(kReader, readerPdev), 0);
        if (c.keyboardThere) {
            EXPECT_EQ(keyboardPdev, there);
        } else if (c.keyboardClass == 0) {
            EXPECT_EQ(keyboardPdev, nullptr);
        } else {
            ASSERT_NE(keyboardPdev, nullptr);
            EXPECT_EQ(classOf(keyboardPdev), c.keyboardClass);
            EXPECT_EQ(gBehaviour[c.keyboardClass].made, 1);
            EXPECT_EQ(keyboardPdev->openCount, 1);
            EXPECT_EQ(keyboardPdev->adapter, slot.adapter.get());
        }
        if (c.readerClass == 0) {
            EXPECT_EQ(readerPdev, nullptr);
        } else {
            ASSERT_NE(readerPdev, nullptr);
            EXPECT_EQ(classOf(readerPdev), c.readerClass);
            EXPECT_EQ(gBehaviour[c.readerClass].made, 1);
            EXPECT_EQ(readerPdev->openCount, 1);
        }
        // Booleans add as 0 or 1; the extra one is the sniffer. For the 0x88AB with reader case
        // this is 2 + 1 = 3 entries.
        const size_t devices = (keyboardPdev != nullptr) + (readerPdev != nullptr);
        EXPECT_EQ(slottest::listOf(slot).size(), devices + 1);
        EXPECT_TRUE(events.events().empty());
    }
}

TEST_F(PlanarTest, AKeyboardDriverThatDoesNotOpenLeavesOnlyTheSniffer) {
    struct Case {
        const char* what;
        bool plugged;
    };
    for (const Case& c : {Case{"no driver", false}, Case{"a driver refusing the open", true}}) {
        SCOPED_TRACE(c.what);
        if (c.plugged) {
            Plug();
            // Plugged but refusing: the open of the keyboard's name fails, so, as with no driver
            // at all, nothing is queried or made.
            keyboard->failNextOpen(plat::ERROR_FILE_NOT_FOUND);
        }
        PlnrSlot& slot = MakeSlot();
        EventRecorder events;
        EXPECT_EQ(slot.ServiceInterrupt(1), 0);
        EXPECT_EQ(slottest::listOf(slot).size(), 1u);
        // Empty means no fake class constructor ran.
        EXPECT_TRUE(gBehaviour.empty());
        EXPECT_TRUE(KeyboardCodes().empty());
        EXPECT_TRUE(events.events().empty());
    }
}

TEST_F(PlanarTest, AbsentDevicesGoWithoutAnEventAndFailingOnesWithOne) {
    Plug();
    struct Case {
        const char* what;
        int keyboardInit, keyboardOpen, readerInit;
        bool keyboardStays;
        int readersMade;
        std::vector<uint32_t> majors;  // of events 1801
    };
    // 317 counts as absent: the device goes without an event. 305 and 306 count as failures: the
    // device goes and one event 1801 carries that code as its major. A reader that goes leaves the
    // keyboard in place.
    const Case cases[] = {
        {"keyboard absent at Init", 317, 0, 0, false, 0, {}},
        {"keyboard absent at Open", 0, 317, 0, false, 0, {}},
        {"keyboard failing to open", 0, 305, 0, false, 0, {305}},
        {"reader absent", 0, 0, 317, true, 1, {}},
        {"reader failing", 0, 0, 306, true, 1, {306}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gBehaviour.clear();
        // Set before MakeSlot; made starts at 0 and is raised by the constructor.
        gBehaviour[15800] = {c.keyboardInit, c.keyboardOpen, 0};
        gBehaviour[10700] = {c.readerInit, 0, 0};
        PlnrSlot& slot = MakeSlot();
        EventRecorder events;
        EXPECT_EQ(slot.ServiceInterrupt(1), 0);

        PDEV* keyboardPdev = nullptr;
        PDEV* readerPdev = nullptr;
        // Results are not checked; the pointers stay null where nothing stands.
        slot.FindPdev(kKeyboard, keyboardPdev);
        slot.FindPdev(kReader, readerPdev);
        EXPECT_EQ(keyboardPdev != nullptr, c.keyboardStays);
        EXPECT_EQ(readerPdev, nullptr);
        EXPECT_EQ(gBehaviour[15800].made, 1);
        EXPECT_EQ(gBehaviour[10700].made, c.readersMade);
        // What failed is detached from the adapter again: the sniffer and what stays are attached.
        EXPECT_EQ(slot.adapter->openCount, static_cast<int>(slottest::listOf(slot).size()));
        std::vector<uint32_t> majors;
        for (const auto& e : events.events()) {
            EXPECT_EQ(e.eventId, 1801u);
            majors.push_back(e.major);
        }
        EXPECT_EQ(majors, c.majors);
        // The list-changed flag is back to 0 after the run, even where a device was dropped.
        EXPECT_EQ(slot.adapter->pdevListChanged.load(), 0);
    }
}

TEST_F(PlanarTest, OutputPassesReachEveryPdevInListOrderUnderItsLock) {
    PlnrSlot& slot = MakeSlot();
    std::vector<PDEV*> order;
    bool locked = true;
    // Runs inside each output pass. A helper thread tries the device mutex with a zero timeout;
    // getting it means the pass did not hold it, so it is released and the check fails.
    auto record = [&](TestPdev& self) {
        order.push_back(&self);
        // The slot's lock is this thread's, the device's lock is not free for others.
        locked = locked && slot.HeldByThisThread();
        std::thread([&] {
            const uint32_t wait = plat::waitForSingleObject(self.deviceMutex.handle(), 0);
            if (wait == plat::WAIT_OBJECT_0) plat::releaseMutex(self.deviceMutex.handle());
            locked = locked && wait == plat::WAIT_TIMEOUT;
        }).join();
    };
    auto second = std::make_unique<TestPdev>(DeviceID{0, 0, 0x20});
    auto first = std::make_unique<TestPdev>(DeviceID{0, 0, 0x21});
    second->onOutput = record;
    first->onOutput = record;
    ASSERT_EQ(slot.AddPdev(second.get()), 0);
    // first is added last yet is visited first, so AddPdev places a new device ahead of earlier
    // ones; two runs thus give a, b, a, b.
    ASSERT_EQ(slot.AddPdev(first.get()), 0);
    TestPdev& a = *first.release();
    TestPdev& b = *second.release();
    EventRecorder events;

    EXPECT_EQ(slot.ServiceInterrupt(1), 0);
    EXPECT_EQ(slot.ServiceInterrupt(0), 0);
    EXPECT_EQ(order, (std::vector<PDEV*>{&a, &b, &a, &b}));
    // Each of the two runs recorded one output pass on a.
    EXPECT_EQ(a.outputPasses, (std::vector<long>{0, 0}));
    EXPECT_TRUE(locked);
    EXPECT_TRUE(events.events().empty());
}

TEST_F(PlanarTest, AnExceptionInAnOutputPassLeavesNoLockTaken) {
    PlnrSlot& slot = MakeSlot();
    auto made = std::make_unique<TestPdev>(DeviceID{0, 0, 0x20});
    made->onOutput = [](TestPdev&) { throw std::runtime_error("output"); };
    ASSERT_EQ(slot.AddPdev(made.get()), 0);
    TestPdev& thrower = *made.release();

    // The run still returns 0 after the throw, so the exception does not escape ServiceInterrupt.
    EXPECT_EQ(slot.ServiceInterrupt(1), 0);
    EXPECT_FALSE(slot.HeldByThisThread());
    for (plat::Handle mutex : {slot.slotMutex.handle(), thrower.deviceMutex.handle()}) {
        uint32_t wait = 0;
        // The probe runs on another thread, since the owning thread could take a mutex it still
        // held and prove nothing.
        std::thread([&] {
            wait = plat::waitForSingleObject(mutex, 0);
            if (wait == plat::WAIT_OBJECT_0) plat::releaseMutex(mutex);
        }).join();
        EXPECT_EQ(wait, plat::WAIT_OBJECT_0);
    }
}

TEST_F(PlanarTest, APdevLeavingDuringAPassEndsItAndIsDeletedAfterwards) {
    PlnrSlot& slot = MakeSlot();
    // With the first run done, the later runs only make output passes.
    EXPECT_EQ(slot.ServiceInterrupt(1), 0);  // the first run is behind
    bool leaverGone = false;
    auto stays = std::make_unique<TestPdev>(DeviceID{0, 0, 0x20});
    auto leaver = std::make_unique<TestPdev>(DeviceID{0, 0, 0x21});
    leaver->destroyed = &leaverGone;
    // The leaver was added last, so it is visited first and removes itself before stays is
    // reached.
    leaver->onOutput = [&slot](TestPdev& self) {
        // An identification object replaced by its device: it leaves the list and asks to be deleted.
        slot.RemovePdev(&self);
        slot.adapter->PdevReadyToBeDeleted(&self);
    };
    ASSERT_EQ(slot.AddPdev(stays.get()), 0);
    ASSERT_EQ(slot.AddPdev(leaver.get()), 0);
    TestPdev& remaining = *stays.release();
    leaver.release();
    EventRecorder events;

    // The change during the pass logs one event 1401 with major 321 and ends the pass, so stays
    // gets no pass. The leaver is deleted afterwards and the flag and ready set are cleared.
    EXPECT_EQ(slot.ServiceInterrupt(1), 0);
    const auto logged = events.events();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].eventId, 1401u);
    EXPECT_EQ(logged[0].major, 321u);
    EXPECT_TRUE(remaining.outputPasses.empty());  // the pass ended at the change
    EXPECT_TRUE(leaverGone);
    EXPECT_EQ(slot.adapter->pdevListChanged.load(), 0);
    EXPECT_EQ(slot.adapter->readyPdevs.count(), 0);
    // stays and the sniffer remain.
    EXPECT_EQ(slottest::listOf(slot).size(), 2u);

    // The next run makes a full pass again, reaching stays.
    EXPECT_EQ(slot.ServiceInterrupt(1), 0);
    EXPECT_EQ(remaining.outputPasses.size(), 1u);
}

}  // namespace
