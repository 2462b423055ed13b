// The planar keyboard and card-reader libraries, loaded from the build's dll directory: their
// registrations, and their devices driven in-process against a scripted keyboard driver on a test slot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/channel/PluginLibraries.h"
#include "core/objects/PDEV.h"
#include "core/objects/VDEV.h"
#include "core/requests/AppMessage.h"
#include "core/resources/ObjectSupport.h"
#include "core/tests/DeviceFakes.h"
#include "platform/base/InstallRoot.h"
#include "platform/base/WinError.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/device/ScriptedDevice.h"
#include "platform/testsupport/ManualClock.h"

namespace {

using devtest::PostedMessage;
using plat::ScriptedDevice;
using plat::ScriptedReply;

constexpr uint8_t kSlot = 0;
constexpr DeviceID kKeyboardId{kSlot, 0, 0x81};
constexpr DeviceID kReaderId{kSlot, 0, 0x82};
constexpr uint32_t kKeyMessage = 0x4202;
constexpr uint32_t kOfflineMessage = 0x420C;

// The keyboard driver's request number of an I/O control code of a keyboard channel.
int RequestOf(uint32_t code) {
    return static_cast<int>((code >> 2) & 0xFFF);
}

// A driver's answer in the channel's envelope: status word at 4, data from 8.
ScriptedReply Envelope(uint32_t status, const std::vector<uint8_t>& data = {}) {
    std::vector<uint8_t> out(8 + data.size(), 0);
    std::memcpy(out.data() + 4, &status, sizeof status);
    std::copy(data.begin(), data.end(), out.begin() + 8);
    return ScriptedReply::answer(out);
}

// An input event as request 97 answers it: {u16 kind, u16 length, data}.
ScriptedReply InputEvent(uint16_t kind, const std::string& data) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>(kind), static_cast<uint8_t>(kind >> 8),
                               static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    return Envelope(0, bytes);
}

ScriptedReply Key(uint8_t key, uint8_t shift) {
    return InputEvent(1, std::string{static_cast<char>(key), static_cast<char>(shift)});
}

ScriptedReply Swipe(const std::string& tracks) {
    return InputEvent(2, tracks);
}

template <typename Pred>
bool Eventually(Pred pred) {
    for (int i = 0; i < 5000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// The planar slot as the devices see it: an adapter, and a list FindPdev looks in.
class PlanarTestSlot : public devtest::FakeSlot {
  public:
    std::vector<PDEV*> devices;
    int FindPdev(const DeviceID& id, PDEV*& out) override {
        out = nullptr;
        for (PDEV* p : devices)
            if (p->deviceId == id) out = p;
        return 0;
    }
};

class PlanarPluginTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The keyboard channels' named events must not meet those of a parallel test process.
        setenv("VESK_NAMESPACE", ("plnr" + std::to_string(getpid())).c_str(), 1);
        // Libraries stay loaded for the process: their factories stay in the registries.
        plat::setInstallRoot(VESK_STAGE_ROOT);
        for (const char* name : {"kivkbdsp.dll", "kivk20an.dll", "kivms2sp.dll", "kivms3sp.dll"})
            LoadPluginLibrary(name);
    }

    PlanarPluginTest() {
        std::filesystem::copy_file(std::filesystem::path(VESK_STAGE_ROOT) / "bin" / "device.dat",
                                   scratch.home() / "bin" / "device.dat");
        auto made = std::make_unique<PlanarTestSlot>();
        slot = made.get();
        slot->adapter = std::make_unique<devtest::FakeAdapter>();
        scratch.comd().slots[kSlot] = std::move(made);
        // The driver: keeps every read pending until the test answers it, answers the rest at once.
        driver->setHandler([](uint32_t code, std::span<const uint8_t>) {
            switch (RequestOf(code)) {
                case 97:
                    return ScriptedReply::pend();
                case 100:
                    return Envelope(0, {0xAB, 0x88, 0, 0, 1, 0, 0});
                default:
                    return Envelope(0);
            }
        });
        driverName.emplace("KIVKBD", driver);
    }

    void TearDown() override {
        devtest::releaseAndCloseAll(vdevs);
        for (auto& p : pdevs) {
            if (p->adapter != nullptr) p->Term();
            int count = 0;
            while (p->openCount > 0) p->Close(nullptr, count);
        }
        slot->devices.clear();
        pdevs.clear();
    }

    // A device of that class made through the registry, initialised, opened as the sniffer opens it
    // and put on the slot.
    PDEV* AddPdev(unsigned short classId, const DeviceID& id) {
        std::unique_ptr<PDEV> made;
        EXPECT_EQ(MakePdevByClass(classId, id, made), 0) << classId;
        if (!made) return nullptr;
        EXPECT_EQ(made->Init(), 0) << classId;
        EXPECT_EQ(made->Open(nullptr), 0) << classId;
        slot->devices.push_back(made.get());
        pdevs.push_back(std::move(made));
        return pdevs.back().get();
    }

    // An application's open of the device at `id`, acquired when asked, as a request would do it.
    VDEV* OpenVdev(const PDEV& pdev, const DeviceID& id, int handle, bool acquire) {
        uint8_t type = 0;
        int32_t vdevClass = 0;
        EXPECT_EQ(pdev.GetVdevInfo(id.address, type, vdevClass), 0);
        std::unique_ptr<VDEV> made;
        EXPECT_EQ(MakeVdevByClass(static_cast<unsigned short>(vdevClass), id, handle, made), 0);
        if (!made) return nullptr;
        EXPECT_EQ(made->Open("app.dev", "PosDevice", {}), 0);
        if (acquire) {
            EXPECT_EQ(Acquire(*made), 0);
        }
        vdevs.push_back(std::move(made));
        return vdevs.back().get();
    }

    static int Acquire(VDEV& vdev) { return devtest::acquire(vdev); }

    static int Read(VDEV& vdev, size_t size, std::string& data) {
        std::vector<uint8_t> buffer(size);
        int count = -1;
        vdev.Lock();
        const int rc = vdev.Read(buffer, count);
        vdev.Unlock();
        data.assign(buffer.begin(), buffer.begin() + std::max(count, 0));
        return rc;
    }

    // Answers the pending read with `event` and waits until the keyboard has handed it on: it asks
    // for the next event only then.
    void Push(const ScriptedReply& event) {
        ASSERT_TRUE(driver->waitForPending(1));
        ASSERT_TRUE(driver->completeNext(event));
        ASSERT_TRUE(driver->waitForPending(1));
    }

    std::vector<PostedMessage> Taken(uint32_t msg) {
        std::vector<PostedMessage> found;
        for (const PostedMessage& m : posted.take())
            if (m.msg == msg) found.push_back(m);
        return found;
    }

    devtest::ScratchComd scratch;
    devtest::PostedMessages posted;
    PlanarTestSlot* slot = nullptr;
    std::shared_ptr<ScriptedDevice> driver = std::make_shared<ScriptedDevice>();
    std::optional<plat::ScopedDeviceBackend> driverName;
    std::vector<std::unique_ptr<PDEV>> pdevs;
    std::vector<std::unique_ptr<VDEV>> vdevs;
};

// Every class of the device table's 0x81 and 0x82 rows comes from its library, names its virtual
// device of the right type, and has its own line in the shipped device.dat.
TEST_F(PlanarPluginTest, LibrariesRegisterEveryClassOfTheirRows) {
    struct Row {
        const char* library;
        unsigned short pdevClass;
        uint8_t address, type;
        unsigned short vdevClass;
    };
    const Row rows[] = {
        {"kivkbdsp.dll", 15500, 0x81, 9, 15550}, {"kivkbdsp.dll", 15800, 0x81, 9, 15550},
        {"kivkbdsp.dll", 18200, 0x81, 9, 15550}, {"kivkbdsp.dll", 16600, 0x81, 9, 15550},
        {"kivkbdsp.dll", 18700, 0x81, 9, 15550}, {"kivms2sp.dll", 10600, 0x82, 5, 10650},
        {"kivms3sp.dll", 10700, 0x82, 5, 10750}, {"kivms3sp.dll", 13600, 0x82, 5, 10750},
    };
    EXPECT_EQ(LoadPluginLibrary("kivk20an.dll"), 0);
    std::vector<std::string> lines;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pdevClass);
        EXPECT_EQ(LoadPluginLibrary(row.library), 0);
        const DeviceID id{kSlot, 0, row.address};
        std::unique_ptr<PDEV> pdev;
        ASSERT_EQ(MakePdevByClass(row.pdevClass, id, pdev), 0);
        ASSERT_NE(pdev, nullptr);
        uint8_t type = 0;
        int32_t vdevClass = 0;
        EXPECT_EQ(pdev->GetVdevInfo(row.address, type, vdevClass), 0);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(vdevClass, row.vdevClass);
        EXPECT_EQ(pdev->GetVdevInfo(row.address ^ 3, type, vdevClass), 317);

        std::unique_ptr<VDEV> vdev;
        EXPECT_EQ(MakeVdevByClass(row.vdevClass, id, 1, vdev), 0);
        EXPECT_NE(vdev, nullptr);

        const std::string name = pdev->GetPdevDeviceName();
        const std::string description = pdev->GetPdevDeviceDescription();
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name, "????");
        lines.push_back(name + ":" + description);
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(std::unique(lines.begin(), lines.end()), lines.end()) << "two classes share a device.dat line";
}

TEST_F(PlanarPluginTest, KeyboardWithoutItsDriverIsAbsent) {
    struct Case {
        const char* what;
        bool registered;
    };
    for (const Case c : {Case{"no driver", false}, Case{"driver refuses the open", true}}) {
        SCOPED_TRACE(c.what);
        driverName.reset();
        if (c.registered) {
            driverName.emplace("KIVKBD", driver);
            driver->failNextOpen(plat::ERROR_ACCESS_DENIED);
        }
        std::unique_ptr<PDEV> keyboard;
        ASSERT_EQ(MakePdevByClass(15500, kKeyboardId, keyboard), 0);
        EXPECT_EQ(keyboard->Init(), 317);
        EXPECT_TRUE(slot->adapter->opened.empty());  // deleted without Term: nothing to take back
    }
}

TEST_F(PlanarPluginTest, KeyGoesToTheAcquiringDeviceAndIsCountedWithoutOne) {
    PDEV* keyboard = AddPdev(15500, kKeyboardId);
    ASSERT_NE(keyboard, nullptr);
    EXPECT_TRUE(keyboard->Confirmed(0x81));
    // Enabled at open: {length 4, value 1}.
    bool enabled = false;
    for (const auto& seen : driver->requests()) {
        if (RequestOf(seen.code) == 104 && seen.input.size() >= 12)
            enabled = std::vector<uint8_t>(seen.input.begin() + 8, seen.input.begin() + 12) ==
                      std::vector<uint8_t>{4, 0, 1, 0};
    }
    EXPECT_TRUE(enabled);

    VDEV* first = OpenVdev(*keyboard, kKeyboardId, 4, false);
    ASSERT_NE(first, nullptr);
    Push(Key(0x23, 1));
    EXPECT_EQ(keyboard->GetMsgsLost(), 1);
    // No reader on the slot: a swipe is lost too.
    Push(Swipe(";123?"));
    EXPECT_EQ(keyboard->GetMsgsLost(), 2);
    EXPECT_TRUE(Taken(kKeyMessage).empty());

    VDEV* second = OpenVdev(*keyboard, kKeyboardId, 5, true);
    ASSERT_NE(second, nullptr);
    Push(Key(0x23, 1));
    Push(Key(0xFE, 2));
    const std::vector<PostedMessage> expected{
        {&second->queueInfo, kKeyMessage, 0x23u << 16 | 5, 0x123},
        {&second->queueInfo, kKeyMessage, 0xFEu << 16 | 5, 0x2FE},
    };
    EXPECT_EQ(Taken(kKeyMessage), expected);
    EXPECT_EQ(keyboard->GetMsgsLost(), 2);
}

TEST_F(PlanarPluginTest, TermEndsThePendingReadWithoutWaitingOutTheBound) {
    PDEV* keyboard = AddPdev(15800, kKeyboardId);
    ASSERT_NE(keyboard, nullptr);
    ASSERT_TRUE(driver->waitForPending(1));
    posted.take();
    // Time stands still: a Term that waited out its bound instead of ending the read would not return.
    plat::ScopedManualClock clock;
    auto term = std::async(std::launch::async, [&] { return keyboard->Term(); });
    if (term.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "Term waited for its bound";
        clock->advance(60'000);  // let it end rather than hang the run
    }
    EXPECT_EQ(term.get(), 0);
    EXPECT_EQ(driver->closes(), 1);
    EXPECT_EQ(driver->pendingCount(), 0u);
    EXPECT_EQ(Taken(kOfflineMessage).size(), 1u);
    EXPECT_FALSE(keyboard->Confirmed(0x81));
}

TEST_F(PlanarPluginTest, FailedReadTakesTheKeyboardOfflineAndStopsReading) {
    PDEV* keyboard = AddPdev(15500, kKeyboardId);
    ASSERT_NE(keyboard, nullptr);
    ASSERT_TRUE(driver->waitForPending(1));
    posted.take();
    ASSERT_TRUE(driver->completeNext(ScriptedReply::fail(plat::ERROR_GEN_FAILURE)));
    ASSERT_TRUE(Eventually([&] { return !keyboard->Confirmed(0x81); }));
    const std::vector<PostedMessage> offline{{nullptr, kOfflineMessage, 0x81u << 8 | 9, 0}};
    EXPECT_EQ(Taken(kOfflineMessage), offline);
    EXPECT_EQ(driver->pendingCount(), 0u);
    int reads = 0;
    for (const auto& seen : driver->requests()) reads += RequestOf(seen.code) == 97;
    EXPECT_EQ(reads, 1);
}

TEST_F(PlanarPluginTest, SwipeReachesTheReaderThroughTheKeyboardAndReadsWhole) {
    PDEV* keyboard = AddPdev(15800, kKeyboardId);
    PDEV* reader = AddPdev(10700, kReaderId);
    ASSERT_TRUE(keyboard && reader);
    VDEV* msr = OpenVdev(*reader, kReaderId, 2, true);
    ASSERT_NE(msr, nullptr);

    const std::string tracks = "%B4000123412341234^DOE/J^2512?;4000123412341234=2512?";
    Push(Swipe(tracks));
    std::string data;
    EXPECT_EQ(Read(*msr, 256, data), 0);
    EXPECT_EQ(data, tracks);
    EXPECT_EQ(Read(*msr, 256, data), 0);
    EXPECT_EQ(data, "");

    // Too small a buffer: 312, and the swipe waits for a larger one.
    Push(Swipe(";42?"));
    EXPECT_EQ(Read(*msr, 3, data), 312);
    EXPECT_EQ(data, "");
    EXPECT_EQ(Read(*msr, 4, data), 0);
    EXPECT_EQ(data, ";42?");
    EXPECT_EQ(keyboard->GetMsgsLost(), 0);
    EXPECT_EQ(reader->GetMsgsLost(), 0);
}

TEST_F(PlanarPluginTest, ReaderKeepsTheNewestSwipesAndCountsWhatItLoses) {
    PDEV* reader = AddPdev(10600, kReaderId);
    ASSERT_NE(reader, nullptr);
    VDEV* msr = OpenVdev(*reader, kReaderId, 3, false);
    ASSERT_NE(msr, nullptr);
    auto swipe = [&](const std::string& tracks) {
        ASSERT_EQ(reader->Lock(), 0);
        reader->ProcessInput(reinterpret_cast<const uint8_t*>(tracks.data()),
                             static_cast<int>(tracks.size()));
        reader->Unlock();
    };
    swipe("nobody holds the reader");
    EXPECT_EQ(reader->GetMsgsLost(), 1);

    ASSERT_EQ(Acquire(*msr), 0);
    for (int i = 1; i <= 17; ++i) swipe("swipe " + std::to_string(i));
    EXPECT_EQ(reader->GetMsgsLost(), 2);  // the first went to make room for the seventeenth
    std::string data;
    for (int i = 2; i <= 17; ++i) {
        ASSERT_EQ(Read(*msr, 64, data), 0);
        EXPECT_EQ(data, "swipe " + std::to_string(i));
    }
    EXPECT_EQ(Read(*msr, 64, data), 0);
    EXPECT_EQ(data, "");
}

}  // namespace
