// Virtual devices: the open checks of a Process, acquire and release between two applications with
// the release notice, the dead-owner takeover, link parameters, code-page fonts and lead bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/objects/PDEV.h"
#include "core/objects/VDEV.h"
#include "core/requests/AppMessage.h"
#include "core/requests/Process.h"
#include "core/resources/ClassTables.h"
#include "core/resources/ObjectSupport.h"
#include "core/resources/ResourceTables.h"
#include "core/tests/DeviceFakes.h"
#include "core/tests/RequestTestSupport.h"
#include "platform/base/ResourceDatabase.h"

namespace {

using devtest::PostedMessage;
using devtest::PostedMessages;

// Class id under which registerTestVdev installs its factory; TestPdev names it as the class of
// virtual device it serves.
constexpr unsigned short kTestVdevClass = 7105;
constexpr uint8_t kKeyboardAddress = 0x10;  // class 9 (PosKeyboard) in the address table
constexpr uint8_t kDisplayAddress = 0x20;   // class 2 (PosDisplay)
// Never passed to SetAddressRegistered, so opens aimed at it fail the address check.
constexpr uint8_t kUnregisteredAddress = 0x05;
// The only slot the fixture fills, and the only port PortAdapter accepts.
constexpr uint8_t kSlot = 3;
constexpr uint8_t kPort = 0x11;

// A namespace-scope object, so the factory is registered before any test runs; nothrow new yields
// null on allocation failure instead of throwing.
const ObjectSupport registerTestVdev(kTestVdevClass, [](const DeviceID& id, int handle) -> VDEV* {
    return new (std::nothrow) VDEV(id, handle, "TestVdev");
});

// A confirmed physical device of type 9 whose link parameters live in plain fields; the starting
// values 7 and 2 show whether a later set reached it.
class TestPdev : public PDEV {
  public:
    explicit TestPdev(const DeviceID& id) : PDEV(id, "TestPdev") {
        deviceType = 9;
        vdevClassId = kTestVdevClass;
        SetFlags(kFlagConfirmed);
    }
    int GetAckWaitTime() override { return ackWaitTime; }
    void SetAckWaitTime(int value) override { ackWaitTime = value; }
    uint8_t GetEcLevel() override { return ecLevel; }
    void SetEcLevel(uint8_t value) override { ecLevel = value; }
    int ackWaitTime = 7;
    uint8_t ecLevel = 2;
};

class PortAdapter : public devtest::FakeAdapter {
  public:
    // Any port but kPort gets 328, the status that the "port" case of OpenChecksAnswerInOrder
    // expects.
    int ValidatePort(int port) override { return port == kPort ? 0 : 328; }
};

// A slot that keeps its devices in a list, as the slot classes will.
class ListSlot : public devtest::FakeSlot {
  public:
    std::vector<std::unique_ptr<TestPdev>> pdevs;
    // Returns 0 even when nothing matches and reports absence only through a null out; with
    // duplicate ids the last match wins.
    int FindPdev(const DeviceID& id, PDEV*& out) override {
        out = nullptr;
        for (auto& p : pdevs)
            if (p->deviceId == id) out = p.get();
        return 0;
    }
};

// Named arguments are the form from which PosOpen and PosIOCtl read values such as slotNumber or
// ackWaitTime.
PosArgEntry Named(const std::string& name, int32_t value) {
    PosArgEntry arg;
    arg.kind = PosArgEntry::Kind::Named;
    arg.name = name;
    arg.number = value;
    return arg;
}

// Copies at most 32 characters into a zeroed 33-byte array, so the text always ends in a null.
std::array<char, 33> Field(const std::string& text) {
    std::array<char, 33> field{};
    text.copy(field.data(), 32);
    return field;
}

class VdevTest : public ::testing::Test {
  protected:
    // Registers the keyboard and display addresses, then installs a slot holding one keyboard
    // TestPdev at kSlot, kPort. After the move, slot and pdev are raw pointers into objects owned
    // by the subsystem's slot table.
    VdevTest() {
        scratch.comd().subsystemMutex.Open();
        SetAddressRegistered(kKeyboardAddress);
        SetAddressRegistered(kDisplayAddress);
        auto made = std::make_unique<ListSlot>();
        slot = made.get();
        slot->adapter = std::make_unique<PortAdapter>();
        slot->pdevs.push_back(std::make_unique<TestPdev>(DeviceID{kSlot, kPort, kKeyboardAddress}));
        pdev = slot->pdevs.back().get();
        scratch.comd().slots[kSlot] = std::move(made);
    }
    // Processes are removed while the mutex is still open; the slot goes later, together with
    // scratch, because members are destroyed after the destructor body.
    ~VdevTest() override {
        for (Process* p : processes) {
            std::unique_ptr<Process> removed;
            scratch.comd().RemoveProcess(p->ClientPid(), removed);  // closes its devices before the slot goes
        }
        scratch.comd().subsystemMutex.Close();
    }

    // Creates a Process for the given pid, initializes it against the fixture's semaphore and
    // hands it to the subsystem. The returned reference stays valid whether or not AddProcess took
    // ownership.
    Process& AddProcess(pid_t pid) {
        PeerIdentity peer = reqtest::Self();
        peer.pid = pid;
        auto process = std::make_unique<Process>(peer, 32);
        process->SetEnvironment(ClientEnvironment{}, semaphore.serverHandle());
        const char name[32] = "app";
        const char file[256] = "no-such-file.res";
        // The resource file does not exist, yet PosInit is expected to return 0.
        EXPECT_EQ(process->PosInit(name, file, {}), 0);
        Process* listed = process.get();
        EXPECT_EQ(scratch.comd().AddProcess(process), 0);
        if (process) refused.push_back(std::move(process));  // not listed: the test keeps it
        processes.push_back(listed);
        return *listed;
    }

    // Defaults open the keyboard at kSlot, kPort. Slot, port and address travel as named
    // arguments, while the name and class travel as 33-byte fields.
    int Open(Process& process, int& handle, const std::string& className = "PosKeyboard",
             uint8_t address = kKeyboardAddress, uint8_t slotNumber = kSlot, uint8_t port = kPort) {
        std::vector<PosArgEntry> args{Named("slotNumber", slotNumber), Named("portNumber", port),
                                      Named("deviceNumber", address)};
        const auto name = Field("kbd");
        const auto cls = Field(className);
        return process.PosOpen(name, cls, args, environment, handle);
    }

    int IOCtl(Process& process, int handle, int request, std::vector<PosArgEntry> args = {}) {
        int out = 0;
        return process.PosIOCtl(handle, request, args, out);
    }

    // The code page is zero-padded to five digits, so 437 becomes cp00437.fon and 858 becomes
    // cp00858.fon.
    void WriteFont(uint16_t codePage, const std::string& bytes) {
        std::filesystem::create_directories(scratch.home() / "fonts");
        char name[16];
        std::snprintf(name, sizeof name, "cp%05d.fon", codePage);
        std::ofstream(scratch.home() / "fonts" / name, std::ios::binary) << bytes;
    }

    devtest::ScratchComd scratch;
    reqtest::ClientSemaphore semaphore;
    ClientEnvironment environment;
    ListSlot* slot = nullptr;
    TestPdev* pdev = nullptr;
    std::vector<Process*> processes;  // the subsystem object's process list owns them
    std::vector<std::unique_ptr<Process>> refused;
};

// Each row breaks one check and every later one, so the status shows which check comes first.
TEST_F(VdevTest, OpenChecksAnswerInOrder) {
    struct Case {
        const char* what;
        std::string className;
        uint8_t slot, port, address;
        bool adapter, pdevPresent, confirmed;
        uint8_t pdevType;
        int expected;
    };
    // Cases follow the order of the checks: class, slot, adapter, port, address registration,
    // address class, then the physical device's presence, confirmation and type.
    const Case cases[] = {
        {"class name", "NoSuchClass", 4, 0x99, kUnregisteredAddress, false, false, false, 3, 331},
        {"slot out of range", "PosKeyboard", 9, 0x99, kUnregisteredAddress, false, false, false, 3, 326},
        {"slot without object", "PosKeyboard", 4, 0x99, kUnregisteredAddress, false, false, false, 3, 326},
        {"no adapter", "PosKeyboard", kSlot, 0x99, kUnregisteredAddress, false, false, false, 3, 327},
        {"port", "PosKeyboard", kSlot, 0x99, kUnregisteredAddress, true, false, false, 3, 328},
        {"address not registered", "PosDisplay", kSlot, kPort, kUnregisteredAddress, true, false, false, 3,
         307},
        {"address of another class", "PosDisplay", kSlot, kPort, kKeyboardAddress, true, false, false, 3,
         319},
        {"no physical device", "PosKeyboard", kSlot, kPort, kKeyboardAddress, true, false, false, 3, 317},
        {"not confirmed", "PosKeyboard", kSlot, kPort, kKeyboardAddress, true, true, false, 3, 317},
        {"device of another type", "PosKeyboard", kSlot, kPort, kKeyboardAddress, true, true, true, 3, 317},
        {"all good", "PosKeyboard", kSlot, kPort, kKeyboardAddress, true, true, true, 9, 0},
    };
    Process& process = AddProcess(getpid());
    // The device list and adapter are taken out of the slot. Each case puts them back only if it
    // asks for them and moves them out again afterwards, so the next case starts without them.
    auto kept = std::move(slot->pdevs);
    auto adapter = std::move(slot->adapter);
    for (const Case& c : cases) {
        slot->adapter = c.adapter ? std::move(adapter) : nullptr;
        if (c.pdevPresent) slot->pdevs = std::move(kept);
        // pdev stays valid while its list is out of the slot, because moving the vector moves
        // ownership, not the object.
        c.confirmed ? pdev->SetFlags(STG::kFlagConfirmed) : pdev->ClearFlags(STG::kFlagConfirmed);
        pdev->deviceType = c.pdevType;
        int handle = -1;
        EXPECT_EQ(Open(process, handle, c.className, c.address, c.slot, c.port), c.expected) << c.what;
        // A failed open leaves handle 0; the only successful open in this fresh process gets
        // handle 1.
        EXPECT_EQ(handle, c.expected == 0 ? 1 : 0) << c.what;
        if (c.pdevPresent) kept = std::move(slot->pdevs);
        if (c.adapter) adapter = std::move(slot->adapter);
    }
    // Both are restored so the destructor closes the devices against a complete slot.
    slot->pdevs = std::move(kept);
    slot->adapter = std::move(adapter);
}

TEST_F(VdevTest, HandlesRunOutAt31AndTheLowestFreeComesBack) {
    Process& process = AddProcess(getpid());
    int handle = 0;
    // Handles count up from 1, and the 32nd open fails with 309, so a process holds at most 31.
    for (int expected = 1; expected <= 31; ++expected) {
        ASSERT_EQ(Open(process, handle), 0);
        ASSERT_EQ(handle, expected);
    }
    EXPECT_EQ(Open(process, handle), 309);
    // The next open reuses the freed handle 7 instead of a new number.
    EXPECT_EQ(process.PosClose(7), 0);
    EXPECT_EQ(Open(process, handle), 0);
    EXPECT_EQ(handle, 7);
    // 31 opens, minus one close, plus one reopen, leave the physical device's count at 31.
    EXPECT_EQ(pdev->openCount, 31);
}

TEST_F(VdevTest, AcquireReleaseAndOneNoticeToTheApplicationThatWaited) {
    Process& first = AddProcess(getpid());
    Process& second = AddProcess(getppid());
    int h1 = 0, h2 = 0, h2b = 0;
    ASSERT_EQ(Open(first, h1), 0);
    ASSERT_EQ(Open(second, h2b), 0);  // a second handle, so the notice must name the one that failed
    ASSERT_EQ(Open(second, h2), 0);
    // Posted messages are checked after each step.
    PostedMessages posted;

    EXPECT_EQ(IOCtl(first, h1, POS_SYS_ACQUIRE_DEVICE), 0);
    // A repeated acquire by the owner gets 314, and ownership is unchanged.
    EXPECT_EQ(IOCtl(first, h1, POS_SYS_ACQUIRE_DEVICE), 314);
    EXPECT_EQ(pdev->owner, first.Device(h1));
    EXPECT_EQ(IOCtl(second, h2, POS_SYS_ACQUIRE_DEVICE), 313);  // the owner lives
    // Releasing a device one does not own gets 315.
    EXPECT_EQ(IOCtl(second, h2, POS_SYS_RELEASE_DEVICE), 315);
    // Lock, unlock and an unknown request all answer 316 on this handle.
    EXPECT_EQ(IOCtl(first, h1, POS_SYS_LOCK_DEVICE), 316);
    EXPECT_EQ(IOCtl(first, h1, POS_SYS_UNLOCK_DEVICE), 316);
    EXPECT_EQ(IOCtl(first, h1, 4711), 316);
    // Failed acquires alone post nothing.
    EXPECT_TRUE(posted.take().empty());

    EXPECT_EQ(IOCtl(first, h1, POS_SYS_RELEASE_DEVICE), 0);
    EXPECT_EQ(pdev->owner, nullptr);
    const std::vector<PostedMessage> notices = posted.take();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].msg, POSM_SYS_DEVICE_RELEASED);
    // The notice names h2, the handle whose acquire failed, not h2b, and it goes to that device's
    // own queue.
    EXPECT_EQ(notices[0].mp1, static_cast<uint32_t>(h2));
    EXPECT_EQ(notices[0].mp2, 0u);
    EXPECT_EQ(notices[0].queue, &second.Device(h2)->queueInfo);

    // A second acquire and close of the owner: the waiting application hears of it once more only
    // because it failed again.
    EXPECT_EQ(IOCtl(first, h1, POS_SYS_ACQUIRE_DEVICE), 0);
    // No acquire has failed since the last notice, so this release posts nothing.
    EXPECT_EQ(IOCtl(first, h1, POS_SYS_RELEASE_DEVICE), 0);
    EXPECT_TRUE(posted.take().empty());
    EXPECT_EQ(IOCtl(first, h1, POS_SYS_ACQUIRE_DEVICE), 0);
    EXPECT_EQ(IOCtl(second, h2, POS_SYS_ACQUIRE_DEVICE), 313);
    EXPECT_EQ(first.PosClose(h1), 0);  // close releases first
    EXPECT_EQ(posted.take().size(), 1u);
    EXPECT_EQ(IOCtl(second, h2, POS_SYS_ACQUIRE_DEVICE), 0);
}

TEST_F(VdevTest, AcquireTakesTheDeviceFromAnOwnerWhoseProcessEnded) {
    // A child that exits at once and is reaped leaves a pid whose process has ended.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);

    Process& dead = AddProcess(child);
    Process& alive = AddProcess(getpid());
    int hDead = 0, hAlive = 0;
    ASSERT_EQ(Open(dead, hDead), 0);
    ASSERT_EQ(Open(alive, hAlive), 0);
    ASSERT_EQ(IOCtl(dead, hDead, POS_SYS_ACQUIRE_DEVICE), 0);
    // The owner's process is gone, so the live application takes the device, and the dead owner's
    // device loses its acquisition; that is why its release gets 315.
    EXPECT_EQ(IOCtl(alive, hAlive, POS_SYS_ACQUIRE_DEVICE), 0);
    EXPECT_EQ(pdev->owner, alive.Device(hAlive));
    EXPECT_FALSE(dead.Device(hDead)->Acquired());
    EXPECT_EQ(IOCtl(dead, hDead, POS_SYS_RELEASE_DEVICE), 315);
}

// Alive only in name: a process we may not signal is alive; an id that now belongs to a process started
// after the owner's is not.
TEST_F(VdevTest, OwnerProbeTrustsLivenessAndStartTime) {
    // Pid 1 is init, which an unprivileged test cannot signal; the probe still counts it alive, so
    // the asker gets 313.
    Process& init = AddProcess(1);
    Process& reused = AddProcess(getppid());
    Process& asker = AddProcess(getpid());
    int hInit = 0, hReused = 0, hAsker = 0;
    ASSERT_EQ(Open(init, hInit), 0);
    ASSERT_EQ(Open(reused, hReused), 0);
    ASSERT_EQ(Open(asker, hAsker), 0);

    ASSERT_EQ(IOCtl(init, hInit, POS_SYS_ACQUIRE_DEVICE), 0);
    EXPECT_EQ(IOCtl(asker, hAsker, POS_SYS_ACQUIRE_DEVICE), 313);
    ASSERT_EQ(IOCtl(init, hInit, POS_SYS_RELEASE_DEVICE), 0);

    ASSERT_EQ(IOCtl(reused, hReused, POS_SYS_ACQUIRE_DEVICE), 0);
    EXPECT_EQ(IOCtl(asker, hAsker, POS_SYS_ACQUIRE_DEVICE), 313);
    reused.Device(hReused)->clientStartTime -= 1;  // as if the id had been given to a later process
    // The owner's recorded start time is now earlier than that of the process holding its pid, so
    // the owner counts as gone and the asker takes the device.
    EXPECT_EQ(IOCtl(asker, hAsker, POS_SYS_ACQUIRE_DEVICE), 0);
}

TEST_F(VdevTest, LinkParametersApplyOnlyWhileAcquired) {
    Process& process = AddProcess(getpid());
    int handle = 0;
    ASSERT_EQ(Open(process, handle), 0);
    // Before the acquire the set returns 0 but leaves the physical device at 7 and 2.
    EXPECT_EQ(IOCtl(process, handle, POS_SYS_SET_VALUES, {Named("ackWaitTime", 900), Named("ecLevel", 5)}),
              0);
    EXPECT_EQ(pdev->ackWaitTime, 7);
    EXPECT_EQ(pdev->ecLevel, 2);
    ASSERT_EQ(IOCtl(process, handle, POS_SYS_ACQUIRE_DEVICE), 0);
    EXPECT_EQ(IOCtl(process, handle, POS_SYS_SET_VALUES, {Named("ackWaitTime", 900), Named("ecLevel", 5)}),
              0);
    EXPECT_EQ(pdev->ackWaitTime, 900);
    EXPECT_EQ(pdev->ecLevel, 5);

    // Every argument starts at -1; known names are overwritten, the unknown one keeps -1, and the
    // call still returns 0.
    std::vector<PosArgEntry> args{Named("slotNumber", -1),   Named("portNumber", -1),
                                  Named("deviceNumber", -1), Named("queueHandle", -1),
                                  Named("ackWaitTime", -1),  Named("ecLevel", -1),
                                  Named("unknown", -1)};
    int out = 0;
    ASSERT_EQ(process.PosIOCtl(handle, POS_SYS_GET_VALUES, args, out), 0);
    const int32_t expected[] = {kSlot, kPort, kKeyboardAddress, 0, 900, 5, -1};
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(args[i].number, expected[i]) << args[i].name;
}

TEST_F(VdevTest, CodePageFontsFallBackTo858) {
    WriteFont(437, "font-437");
    WriteFont(858, "font-858");
    VDEV vdev(DeviceID{0xFF, 0xFF, 0xFF}, 1, "TestVdev");
    const std::array<uint8_t, 32> none{};
    // Loads the font for code page 437 and stores the last argument as the queue's application
    // type.
    vdev.InitializeEnvironment(none, 437, 0, 0x1234);
    ASSERT_TRUE(vdev.codePageFont);
    EXPECT_EQ(std::string(vdev.codePageFont->begin(), vdev.codePageFont->end()), "font-437");
    EXPECT_EQ(vdev.queueInfo.appType, 0x1234u);

    // No cp00932.fon exists, so the font falls back to 858 and the code page then reads 858.
    std::vector<PosArgEntry> set{Named("codePage", 932)};
    EXPECT_EQ(vdev.SetValues(set), 0);
    ASSERT_TRUE(vdev.codePageFont);
    EXPECT_EQ(std::string(vdev.codePageFont->begin(), vdev.codePageFont->end()), "font-858");
    std::vector<PosArgEntry> get{Named("codePage", 0)};
    EXPECT_EQ(vdev.GetValues(get), 0);
    EXPECT_EQ(get[0].number, 858);

    // With the 858 file gone, 437 still loads from its own file, but 850 has neither its own file
    // nor the fallback. That leaves no font, while codePage still reports 858.
    std::filesystem::remove(scratch.home() / "fonts" / "cp00858.fon");
    vdev.LoadCodePageFont(437);
    EXPECT_TRUE(vdev.codePageFont);
    vdev.LoadCodePageFont(850);
    EXPECT_FALSE(vdev.codePageFont);
    EXPECT_EQ(vdev.codePage, 858);
}

TEST(VdevLeadBytes, RangesUpToTheFirstEmptyPair) {
    struct Case {
        std::vector<uint8_t> pairs;
        std::vector<std::pair<int, int>> leadRanges;  // inclusive
        int expected;
    };
    // Pairs are read as inclusive ranges until the first 0,0 pair; any pair before it makes the
    // result 1, and an empty vector gives 0.
    const Case cases[] = {
        {{}, {}, 0},
        {{0x81, 0x9F, 0xE0, 0xFC}, {{0x81, 0x9F}, {0xE0, 0xFC}}, 1},
        {{0xF0, 0xFF}, {{0xF0, 0xFF}}, 1},                    // a range ending at 0xFF ends
        {{0x90, 0x80}, {}, 1},                                // reversed: no bytes, still double-byte
        {{0x81, 0x81, 0, 0, 0xA0, 0xA1}, {{0x81, 0x81}}, 1},  // nothing after the empty pair
    };
    for (const Case& c : cases) {
        VDEV vdev(DeviceID{0xFF, 0xFF, 0xFF}, 1, "TestVdev");
        std::array<uint8_t, 32> vector{};
        std::copy(c.pairs.begin(), c.pairs.end(), vector.begin());
        EXPECT_EQ(vdev.InitializeEnvironment(vector, 0, 0, 0), c.expected);
        for (int byte = 0; byte < 256; ++byte) {
            bool lead = false;
            for (auto [first, last] : c.leadRanges) lead = lead || (byte >= first && byte <= last);
            ASSERT_EQ(vdev.IsLeadByte(static_cast<uint8_t>(byte)), lead) << std::hex << byte;
            // leadBytesUpper is indexed from 0x80, so byte 0x81 sits at index 1.
            if (byte >= 0x80) {
                ASSERT_EQ(vdev.leadBytesUpper[static_cast<size_t>(byte - 0x80)] != 0, lead);
            }
        }
    }
    // All 16 pairs in use, no terminator inside the field.
    VDEV vdev(DeviceID{0xFF, 0xFF, 0xFF}, 1, "TestVdev");
    std::array<uint8_t, 32> full{};
    // Single-byte ranges 0x80 through 0x8F fill all 32 bytes, so 0x8F is the last lead byte and
    // 0x90 is not.
    for (size_t i = 0; i < 16; ++i) full[2 * i] = full[2 * i + 1] = static_cast<uint8_t>(0x80 + i);
    EXPECT_EQ(vdev.InitializeEnvironment(full, 0, 0, 0), 1);
    EXPECT_TRUE(vdev.IsLeadByte(0x8F));
    EXPECT_FALSE(vdev.IsLeadByte(0x90));
}

TEST(VdevResources, RowsAreReadUnderTheOpensNameAndClass) {
    ResourceDatabase database = ResourceDatabase::FromText("app.kbd.clickTime: 5\nother.kbd.beepTime: 9\n");
    int32_t clickTime = 0, beepTime = 0;
    const posResources table[] = {
        posIntegerResource("clickTime", "ClickTime", &clickTime, 1),
        posIntegerResource("beepTime", "BeepTime", &beepTime, 2),
    };
    VDEV vdev(DeviceID{0xFF, 0xFF, 0xFF}, 1, "TestVdev");
    EXPECT_EQ(vdev.LoadResources("app.kbd", "PosKeyboard", table), 321);  // no client ties yet
    vdev.StoreProcessInformation(static_cast<uint32_t>(getpid()), nullptr, &database);
    // Rows are matched under the open's name: app.kbd.clickTime gives 5, while the beepTime row
    // belongs to other.kbd, so beepTime keeps its default of 2.
    ASSERT_EQ(vdev.LoadResources("app.kbd", "PosKeyboard", table), 0);
    EXPECT_EQ(clickTime, 5);
    EXPECT_EQ(beepTime, 2);
    // Run for its output only; nothing is checked.
    vdev.DumpResources(table);
}

TEST_F(VdevTest, ReadAndWriteOfTheBaseAreNotOffered) {
    Process& process = AddProcess(getpid());
    int handle = 0;
    ASSERT_EQ(Open(process, handle), 0);
    std::array<uint8_t, 8> buffer{};
    int count = -1;
    // A zero-length read returns 0 with count 0; any real read or write on the base VDEV gets 311
    // and leaves count at 0.
    EXPECT_EQ(process.PosRead(handle, buffer, 0, count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(process.PosRead(handle, buffer, 8, count), 311);
    EXPECT_EQ(process.PosWrite(handle, buffer, 8, count), 311);
    EXPECT_EQ(count, 0);
}

}  // namespace
