// The HID adapter manager ticked by hand over a simulated USB tree in this process: the start-up
// passes, the settle counts, the keyboard switch passes, a failed load; the device table as one table
// of cases; roles and clusters as the tree gives them; and the USB slot with its sniffer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/objects/COMD.h"
#include "core/requests/PosStatus.h"
#include "core/resources/ObjectSupport.h"
#include "core/tests/DeviceFakes.h"
#include "core/tests/EventRecorder.h"
#include "core/tests/SlotTestSupport.h"
#include "core/usbslot/HIDAM.h"
#include "core/usbslot/HidDeviceChoice.h"
#include "core/usbslot/UsbSlot.h"
#include "core/usbslot/UsbSniffer.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/hid/Hid.h"
#include "platform/ui/Ui.h"
#include "platform/ui/UiConstants.h"
#include "sim/usbtree/SimUsbTree.h"

namespace {

// What the stand-in device classes were asked, per class id.
struct ClassLog {
    int made = 0;
    std::vector<std::string> paths;     // Init(path), in order
    std::vector<std::string> switches;  // Init(path, role)
};
std::map<int, ClassLog> gClasses;

class HidTestPdev : public PDEV {
  public:
    HidTestPdev(const DeviceID& id, int classId) : PDEV(id, "HIDTESTD"), classId_(classId) {
        ++gClasses[classId].made;
    }
    using PDEV::Init;
    int Init(const char* path) override {
        gClasses[classId_].paths.push_back(path);
        return attached_++ ? 0 : PDEV::Init();
    }
    int Init(char* path, int role) override {
        gClasses[classId_].switches.push_back(std::string(path) + " role " + std::to_string(role));
        return 0;
    }
    int classId() const { return classId_; }

  private:
    int classId_;
    int attached_ = 0;
};

template <int ClassId>
PDEV* makeTest(const DeviceID& id) {
    return new (std::nothrow) HidTestPdev(id, ClassId);
}
const ObjectSupport registerAdmin(18300, &makeTest<18300>);
const ObjectSupport registerKeyboard(18400, &makeTest<18400>);
const ObjectSupport registerReader(11000, &makeTest<11000>);
const ObjectSupport registerDisplay(5600, &makeTest<5600>);
const ObjectSupport registerScanner(34900, &makeTest<34900>);
const ObjectSupport registerSystemKeyboard(18200, &makeTest<18200>);
const ObjectSupport registerSystemReader(13600, &makeTest<13600>);

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries device(const std::string& name, const std::string& kind, const std::string& on, int port) {
    return {{name, kind}, {name + ".on", on}, {name + ".port", std::to_string(port)}};
}

Entries join(std::initializer_list<Entries> parts) {
    Entries all;
    for (const Entries& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The default terminal's tree: a terminal hub with a POS keyboard, a scanner and a VFD, and a UPS.
Entries defaultTree() {
    return join({device("terminalHub", "terminalHub", "hcd0", 1),
                 device("keyboard", "posKeyboard", "terminalHub", 1),
                 device("scanner", "scanner", "terminalHub", 2), device("display", "vfd", "terminalHub", 3),
                 device("ups", "ups", "hcd0", 2)});
}

class Tree {
  public:
    explicit Tree(const Entries& entries) {
        sim::SimUsbTreeReader reader;
        for (const auto& [name, value] : entries) {
            std::vector<std::string_view> parts;
            std::string_view rest = name;
            while (!rest.empty()) {
                const size_t dot = rest.find('.');
                parts.push_back(rest.substr(0, dot));
                rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
            }
            std::string why;
            EXPECT_TRUE(reader.entry(parts, value, why)) << name << ": " << why;
        }
        std::string error;
        auto description = reader.finish(error);
        EXPECT_TRUE(description) << error;
        tree_ = sim::SimUsbTree::build(*description);
        for (auto& [name, backend] : tree_->names())
            names_.push_back(std::make_unique<plat::ScopedDeviceBackend>(name, backend));
    }
    sim::SimUsbTree* operator->() { return tree_.get(); }

  private:
    std::shared_ptr<sim::SimUsbTree> tree_;
    std::vector<std::unique_ptr<plat::ScopedDeviceBackend>> names_;
};

class HidamTest : public ::testing::Test {
  protected:
    HidamTest() {
        setenv("VESK_NAMESPACE", ("hidamtest" + std::to_string(getpid())).c_str(), 1);
        root.install(VESK_TEST_PLUGIN, "kivkbswp");
        for (const char* name :
             {"kivkob50", "kivkbdob", "kivmsr3", "kivdanop", "kivsnoem", "kivkbdsp", "kivk20an", "kivms3sp"})
            root.alias("kivkbswp", name);
        gClasses.clear();
        HIDAM::SetFlashForTests([this] { ++flashes; });
    }
    ~HidamTest() override { HIDAM::SetFlashForTests({}); }

    UsbSlot& MakeSlot() {
        auto made = std::make_unique<UsbSlot>(0xEEEE, 8, reinterpret_cast<const unsigned char*>("UsbSlot"));
        UsbSlot& slot = *made;
        scratch.comd().slots[8] = std::move(made);
        EXPECT_EQ(slot.Init(), 0);
        return slot;
    }
    HIDAM& Manager(UsbSlot& slot) { return *dynamic_cast<HIDAM*>(slot.adapter.get()); }

    // Ticks until the manager is idle with nothing pending (at most `limit` ticks): the ticks taken.
    static int RunToIdle(HIDAM& m, int limit = 2000) {
        for (int i = 0; i < limit; ++i) {
            if (m.RunState() == 8 && m.DeviceChangeCount() == 0) return i;
            m.Run(8, 0);
        }
        return -1;
    }
    static PDEV* At(UsbSlot& slot, uint8_t port, uint8_t address) {
        PDEV* pdev = nullptr;
        slot.FindPdev(DeviceID{8, port, address}, pdev);
        return pdev;
    }

    slottest::ScratchRoot root;
    devtest::ScratchComd scratch;
    int flashes = 0;
};

TEST_F(HidamTest, SlotType4IsTheUsbSlotWithItsSniffer) {
    std::unique_ptr<SLOT> usb = COMD::MakeSlot(COMD::kSlotTypeUsb, 0xEEEE, 8);
    ASSERT_NE(dynamic_cast<UsbSlot*>(usb.get()), nullptr);
    EXPECT_EQ(usb->ShortName(), "UsbSlot ");
    EXPECT_EQ(usb->adapterKey, 10);

    Tree tree(defaultTree());
    UsbSlot& slot = MakeSlot();
    ASSERT_NE(dynamic_cast<HIDAM*>(slot.adapter.get()), nullptr);
    EXPECT_EQ(slot.adapter->ValidatePort(0x22), 0);
    EXPECT_EQ(slot.adapter->ValidatePort(0x33), 328);
    PDEV* sniffer = At(slot, 0, 0xFE);
    ASSERT_NE(sniffer, nullptr);
    EXPECT_EQ(sniffer->ShortName(), "SYUSBSNF");
    EXPECT_EQ(sniffer->deviceType, 0xFF);
    for (int code : {1231, 1232, 1233}) EXPECT_EQ(sniffer->TellPhys(nullptr, code, nullptr, 0), 0) << code;
    uint8_t wait[4] = {0xAA};
    EXPECT_EQ(sniffer->TellPhys(nullptr, TELL_GET_ADDRESS_WAIT_TIME, wait, sizeof wait), 0);
    EXPECT_EQ(wait[0], 0);  // the PDEV default
    EXPECT_EQ(sniffer->TellPhys(nullptr, 4711, wait, sizeof wait), 311);
}

// A USB slot whose adapter cannot be made: 321, and no sniffer left behind.
TEST_F(HidamTest, AUsbSlotWithoutAnAdapterAnswers321AndHoldsNoSniffer) {
    class NoAdapterSlot : public UsbSlot {
      public:
        NoAdapterSlot() : UsbSlot(0xEEEE, 8, reinterpret_cast<const unsigned char*>("UsbSlot")) {}
        int CreateAdapter(std::unique_ptr<ADAPTER>& out) override {
            out.reset();
            return POSERR_SYS_INTERNAL_ERROR;
        }
    };
    auto made = std::make_unique<NoAdapterSlot>();
    NoAdapterSlot& slot = *made;
    scratch.comd().slots[8] = std::move(made);
    EXPECT_EQ(slot.Init(), 321);
    EXPECT_EQ(slot.adapter, nullptr);
    EXPECT_EQ(At(slot, 0, 0xFE), nullptr);
    EXPECT_TRUE(slottest::listOf(slot).empty());
}

// Registered again with another window (a new server window), the arrival notices go to that one only.
TEST_F(HidamTest, ArrivalNoticesGoToTheWindowRegisteredLast) {
    Tree tree(defaultTree());
    ASSERT_EQ(plat::registerClass("HidamNoticeTest", plat::defWindowProc, 0), 0u);
    const plat::Hwnd first = plat::createWindow("HidamNoticeTest", "first", 0, 0, nullptr);
    const plat::Hwnd second = plat::createWindow("HidamNoticeTest", "second", 0, 0, nullptr);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    RegisterHidDevices(first);
    RegisterHidDevices(second);
    tree->setPlugged("scanner", false);
    plat::Msg msg{};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool told = false;
    while (!told && std::chrono::steady_clock::now() < end)
        told = plat::peekMessage(msg, second, plat::WM_DEVICECHANGE, plat::WM_DEVICECHANGE, plat::PM_REMOVE);
    EXPECT_TRUE(told) << "the window registered last was not told";
    EXPECT_FALSE(
        plat::peekMessage(msg, first, plat::WM_DEVICECHANGE, plat::WM_DEVICECHANGE, plat::PM_REMOVE));
    plat::destroyWindow(first);
    plat::destroyWindow(second);
    plat::unregisterClass("HidamNoticeTest");
}

TEST_F(HidamTest, StartUpFlashesOnceThenTwoPassesMakeTheDevicesOfTheTree) {
    Tree tree(defaultTree());
    EventRecorder events;
    UsbSlot& slot = MakeSlot();
    HIDAM& m = Manager(slot);

    // The first tick carries the start-up's device change and runs the flash.
    EXPECT_EQ(m.Run(8, 1), 0);
    EXPECT_EQ(flashes, 1);
    EXPECT_EQ(m.RunState(), 1u) << "the flash is over within the first tick";
    for (int i = 0; i < 5; ++i) m.Run(8, 0);
    EXPECT_EQ(m.RunState(), 1u) << "the pause is six ticks";
    m.Run(8, 0);
    EXPECT_EQ(m.RunState(), 2u);
    m.Run(8, 0);  // the keyboard administration device, once
    EXPECT_EQ(gClasses[18300].made, 1);
    EXPECT_EQ(gClasses[18300].paths, std::vector<std::string>{""});
    ASSERT_NE(At(slot, 0, 0xFD), nullptr);

    for (int i = 0; i < 4; ++i) m.Run(8, 0);  // states 3, 4, 5, 6
    EXPECT_EQ(m.RunState(), 7u);
    EXPECT_EQ(m.HidCount(), 7);  // hub flash, keyboard x3, scanner, display, UPS
    // Keyboard, its reader and the display of cluster 17 in their first roles; the scanner by usage.
    ASSERT_NE(At(slot, 0x11, 0x1C), nullptr);
    ASSERT_NE(At(slot, 0x11, 0x48), nullptr);
    ASSERT_NE(At(slot, 0x11, 0x24), nullptr);
    ASSERT_NE(At(slot, 0x11, 0x4A), nullptr);
    EXPECT_EQ(gClasses[18400].made, 1);
    EXPECT_EQ(gClasses[11000].made, 1);
    EXPECT_EQ(gClasses[5600].made, 1);
    EXPECT_EQ(gClasses[34900].made, 1);
    ASSERT_EQ(gClasses[18400].paths.size(), 1u);
    EXPECT_NE(gClasses[18400].paths[0].find("PID_4801&MI_00"), std::string::npos) << gClasses[18400].paths[0];

    // State 7 goes round once more for the start-up's change; the second pass re-initialises.
    m.Run(8, 0);
    EXPECT_EQ(m.RunState(), 3u);
    EXPECT_GE(RunToIdle(m), 0);
    EXPECT_EQ(gClasses[18400].made, 1);
    EXPECT_EQ(gClasses[18400].paths.size(), 2u);
    EXPECT_EQ(gClasses[18300].made, 1);
    EXPECT_EQ(m.Ticks(), 30u);
    for (const auto& e : events.events()) ADD_FAILURE() << "event " << e.eventId << " major " << e.major;
}

TEST_F(HidamTest, ADeviceChangeIsAnsweredAfterThirtyTicksOfSettling) {
    Tree tree(defaultTree());
    UsbSlot& slot = MakeSlot();
    HIDAM& m = Manager(slot);
    m.Run(8, 1);
    ASSERT_GE(RunToIdle(m), 0);
    const size_t passes = gClasses[18400].paths.size();

    tree->setPlugged("display", false);
    m.Run(8, 1);  // an arrival signalled
    for (int i = 0; i < 29; ++i) m.Run(8, 0);
    EXPECT_EQ(m.RunState(), 8u);
    EXPECT_EQ(m.Ticks(), 0u);
    m.Run(8, 0);
    EXPECT_EQ(m.RunState(), 3u);
    EXPECT_GE(RunToIdle(m), 0);
    // The change is still counted when the pass starts: state 7 takes it back and runs a second pass.
    EXPECT_EQ(gClasses[18400].paths.size(), passes + 2);
    // The display left: its device stays, and is not re-initialised.
    EXPECT_NE(At(slot, 0x11, 0x24), nullptr);
    EXPECT_EQ(gClasses[5600].paths.size(), passes);
    // Back again: the same device is re-initialised, none is made.
    tree->setPlugged("display", true);
    m.Run(8, 1);
    ASSERT_GE(RunToIdle(m), 0);
    EXPECT_EQ(gClasses[5600].paths.size(), passes + 2);
    EXPECT_EQ(gClasses[5600].made, 1);
}

TEST_F(HidamTest, WithoutHidDevicesItWaitsSixHundredTicksAndLooksAgain) {
    Tree tree({{"hub", "hub"}, {"hub.on", "hcd0"}, {"hub.port", "1"}});
    UsbSlot& slot = MakeSlot();
    HIDAM& m = Manager(slot);
    m.Run(8, 1);
    for (int i = 0; i < 8; ++i) m.Run(8, 0);  // 1 x6, 2, 3
    ASSERT_EQ(m.RunState(), 8u);
    EXPECT_EQ(m.Ticks(), 600u);
    EXPECT_EQ(m.DeviceChangeCount(), 6);
    m.Run(8, 0);
    EXPECT_EQ(m.Ticks(), 599u);
    for (int i = 0; i < 599; ++i) m.Run(8, 0);
    EXPECT_EQ(m.RunState(), 8u);
    m.Run(8, 0);
    EXPECT_EQ(m.RunState(), 3u);
}

TEST_F(HidamTest, SevenChangesDuringOnePassBringAtMostSixFurtherPasses) {
    Tree tree(defaultTree());
    UsbSlot& slot = MakeSlot();
    HIDAM& m = Manager(slot);
    m.Run(8, 1);
    ASSERT_GE(RunToIdle(m), 0);
    // A pass is under way (state 3 just entered) when seven changes come.
    m.Run(8, 1);
    for (int i = 0; i < 30; ++i) m.Run(8, 0);
    ASSERT_EQ(m.RunState(), 3u);
    const size_t before = gClasses[18400].paths.size();
    for (int i = 0; i < 7; ++i) m.Run(8, 1);  // states 3, 4, 5 (a pass), 6, 7, 3, 4 with seven changes
    // The pass under way now, then at most six more.
    const size_t signalled = gClasses[18400].paths.size();
    EXPECT_EQ(signalled - before, 1u);
    ASSERT_GE(RunToIdle(m), 0);
    EXPECT_EQ(gClasses[18400].paths.size() - signalled, 1u + 6u);
}

TEST_F(HidamTest, AFailedLoadDisablesTheManagerForGood) {
    Tree tree(defaultTree());
    EventRecorder events;
    UsbSlot& slot = MakeSlot();
    HIDAM& m = Manager(slot);
    plat::hidInjectLoadResult(2);
    EXPECT_EQ(m.Run(8, 1), 2);
    EXPECT_EQ(flashes, 0);
    for (int i = 0; i < 700; ++i) m.Run(8, 1);
    EXPECT_EQ(m.RunState(), 8u);
    EXPECT_EQ(gClasses[18300].made, 0);
    ASSERT_EQ(events.events().size(), 1u);
    EXPECT_EQ(events.events()[0].eventId, 1918u);
    EXPECT_EQ(events.events()[0].major, 321u);
}

TEST_F(HidamTest, AFlashThreadThatCannotStartIsLoggedAndTheDevicesAreStillMade) {
    Tree tree(defaultTree());
    EventRecorder events;
    UsbSlot& slot = MakeSlot();
    HIDAM& m = Manager(slot);
    HIDAM::FailNextFlashThreadForTests();
    EXPECT_EQ(m.Run(8, 1), 0);
    EXPECT_EQ(flashes, 0);
    ASSERT_GE(RunToIdle(m), 0);
    EXPECT_NE(At(slot, 0x11, 0x1C), nullptr);
    ASSERT_FALSE(events.events().empty());
    EXPECT_EQ(events.events()[0].eventId, 1919u);
}

TEST_F(HidamTest, AKeyboardThatMustSwitchGetsAtMostTwoSwitchPassesAndItsClassZeroIsLoggedOnce) {
    // A system keyboard of product 0x4604 asks to be switched through its usage-0x1500 interface; its
    // own class is 0 (no device table row) and its card reader gets no device.
    Tree tree(join(
        {device("terminalHub", "terminalHub", "hcd0", 1), device("kb", "systemKeyboard", "terminalHub", 1)}));
    EventRecorder events;
    UsbSlot& slot = MakeSlot();
    HIDAM& m = Manager(slot);
    m.Run(8, 1);
    for (int i = 0; i < 10; ++i) m.Run(8, 0);  // through the first pass's state 5
    EXPECT_EQ(m.RunState(), 6u);
    EXPECT_TRUE(m.SwitchPending());
    EXPECT_EQ(m.SwitchAttempts(), 1);
    ASSERT_EQ(gClasses[18300].switches.size(), 1u);
    EXPECT_NE(gClasses[18300].switches[0].find("MI_02"), std::string::npos) << gClasses[18300].switches[0];

    // More than 30 ticks with a device change pending (the start-up's): the next pass asks again.
    for (int i = 0; i < 30; ++i) m.Run(8, 0);
    EXPECT_EQ(m.RunState(), 6u);
    m.Run(8, 0);
    EXPECT_EQ(m.RunState(), 7u);
    for (int i = 0; i < 4; ++i) m.Run(8, 0);  // 7, 3, 4, 5
    EXPECT_EQ(m.SwitchAttempts(), 2);
    EXPECT_EQ(gClasses[18300].switches.size(), 2u);
    EXPECT_EQ(slottest::listOf(slot).size(), 2u) << "no devices in a switch pass";

    // A keyboard that never returns is not waited for without end; then the devices are made.
    for (uint32_t i = 0; i <= HIDAM::kSwitchWaitTicks && m.RunState() == 6; ++i) m.Run(8, 0);
    EXPECT_FALSE(m.SwitchPending());
    ASSERT_GE(RunToIdle(m), 0);
    EXPECT_EQ(gClasses[18300].switches.size(), 2u);
    // Further passes: the system keyboard's class 0 is not tried and logged again.
    for (int round = 0; round < 3; ++round) {
        m.Run(8, 1);
        ASSERT_GE(RunToIdle(m), 0);
    }
    int failed = 0;
    for (const auto& e : events.events()) failed += e.eventId == 1022;
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(slottest::listOf(slot).size(), 2u) << "sniffer and administration device only";
}

TEST_F(HidamTest, AnInterfaceWithoutAClassOfItsOwnIsLoggedOnceNotAtEveryPass) {
    // A second POS keyboard in the cluster has no role; a PLU keyboard in its second role no row.
    Tree tree(
        join({device("terminalHub", "terminalHub", "hcd0", 1), device("kb1", "posKeyboard", "terminalHub", 1),
              device("kb2", "posKeyboard", "terminalHub", 2)}));
    EventRecorder events;
    UsbSlot& slot = MakeSlot();
    HIDAM& m = Manager(slot);
    m.Run(8, 1);
    ASSERT_GE(RunToIdle(m), 0);
    EXPECT_EQ(gClasses[18400].made, 1);
    int noRole = 0;
    for (const auto& e : events.events()) noRole += e.eventId == 1916;
    EXPECT_GT(noRole, 0) << "the second keyboard's interfaces have no role";
}

// The device table as one table of cases: usage, product, vendor, role -> class and address.
TEST(HidDeviceTable, ClassesAndAddressesByUsageProductAndRole) {
    struct Case {
        uint16_t usage, product;
        bool maker;
        uint16_t role;
        int pdevClass;  // -1 none, -2 no row
        int address;    // -1 none
    };
    const Case cases[] = {
        {0x1400, 0x4801, true, 1, 18400, 0x1C},      {0x1400, 0x4801, true, 2, 18400, 0x1D},
        {0x1400, 0x4801, true, 3, 18400, -1},        {0x1400, 0x4812, true, 1, 21000, 0x19},
        {0x1400, 0x4812, true, 2, 21000, 0x1D},      {0x1400, 0x4999, true, 1, 0, 0x1C},
        {0x1400, 0x4872, true, 1, 21100, 0x1C},      {0x1400, 0x4801, false, 1, -2, -1},
        {0x1000, 0x4704, true, 0xFFFF, 18200, 0x81}, {0x1000, 0x4705, true, 0, 18700, 0x81},
        {0x1000, 0x4701, true, 0, 0, 0x81},          {0x1600, 0x4604, true, 0, -1, 0x82},
        {0x1600, 0x4801, true, 0, 13600, 0x82},      {0x1600, 0x4801, true, 1, 11000, 0x48},
        {0x1600, 0x4801, true, 2, 11000, 0x49},      {0x2200, 0x4602, true, 1, -1, 0x22},
        {0x2200, 0x4801, true, 2, 5700, 0x23},       {0x2400, 0x4520, true, 1, 5600, 0x24},
        {0x2500, 0x4520, true, 2, 5600, 0x25},       {0x2600, 0x4520, true, 1, 5700, 0x24},
        {0x2A00, 0x4520, true, 4, 5800, 0x2D},       {0x2A00, 0x4520, true, 5, 5800, -1},
        {0x3500, 0x4900, true, 7, 20700, 0x35},      {0x3700, 0x4900, true, 1, 21200, 0x32},
        {0x4A00, 0x1234, false, 1, 34900, 0x4A},     {0x4B00, 0x1234, false, 2, 34900, 0x4B},
        {0x5000, 0x4900, true, 1, 8700, 0x50},       {0x5400, 0x4900, true, 1, 7500, 0x54},
        {0x5400, 0x4900, true, 0xFFFF, 7500, -1},    {0x6900, 0x1234, false, 1, 27200, 0x69},
        {0x6E00, 0x1234, false, 1, 31800, 0x6E},     {0x9000, 0x4554, true, 1, -2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "usage 0x" << c.usage << " product 0x" << c.product
                                        << " role " << c.role);
        const hidtable::UsageRow* row = hidtable::FindUsageRow(c.usage, c.maker);
        if (c.pdevClass == -2) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(hidtable::ClassFor(*row, c.product, c.role), c.pdevClass);
        uint8_t address = 0;
        const bool has = hidtable::AddressFor(*row, c.product, c.role, address);
        EXPECT_EQ(has ? address : -1, c.address);
    }
    EXPECT_TRUE(hidtable::IsSwitchKeyboard(true, 0x4601, 0x1500));
    EXPECT_TRUE(hidtable::IsSwitchKeyboard(true, 0x4674, 0x1500));
    EXPECT_FALSE(hidtable::IsSwitchKeyboard(true, 0x4601, 0x1400));
    EXPECT_FALSE(hidtable::IsSwitchKeyboard(false, 0x4601, 0x1500));
    EXPECT_FALSE(hidtable::IsSwitchKeyboard(true, 0x4801, 0x1500));
}

}  // namespace
