// The SIO slot: Init makes the sniffer and the card's local NVRAM PDEV and opens them, cleans up all it
// made when a step fails (an object that fails the buffer test included), and Term takes everything
// away again.
#include "core/sio/SioSlot.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "core/channel/chServices.h"
#include "core/log/ErrorLog.h"
#include "core/objects/COMD.h"
#include "core/objects/NvramInfoStruct.h"
#include "core/objects/OwnObjects.h"
#include "core/requests/PosStatus.h"
#include "core/sio/SioSniffer.h"
#include "core/tests/DeviceFakes.h"
#include "core/tests/EventRecorder.h"
#include "core/tests/SlotTestSupport.h"

namespace {

constexpr uint8_t kSlot = 5;
constexpr uint8_t kNvramPort = 0x22;
constexpr int kNvramClass = 8100;

// A card adapter that reports its local NVRAM as a test sets it.
class NvramCard : public ADAPTER {
  public:
    NvramCard(int slot, int32_t nvramClass) : ADAPTER(slot, 2, "NVRMCARD"), nvramClass_(nvramClass) {
        portCount = 2;
        portList[0] = 0x11;
        portList[1] = 0x22;
    }
    void GetLocalNvramInfo(NvramInfoStruct& info) override {
        info.pdevClass = nvramClass_;
        info.port = kNvramPort;
    }
    int CloseDD() override { return 0; }
    int OpenDD() override { return 0; }
    int Run(int, int) override { return 0; }
    int RequestBuffer() override { return 0; }
    int SendFrame(const unsigned char*, int) override { return 0; }

  private:
    int32_t nvramClass_;
};

class NvramPdev : public PDEV {
  public:
    NvramPdev(const DeviceID& id, int initResult, int openResult)
        : PDEV(id, "NVRAMDEV"), initResult_(initResult), openResult_(openResult) {}
    using PDEV::Init;
    using PDEV::Open;
    int Init() override { return initResult_ != 0 ? initResult_ : PDEV::Init(); }
    int Open(const VDEV* vdev) override { return openResult_ != 0 ? openResult_ : PDEV::Open(vdev); }

  private:
    int initResult_, openResult_;
};

// A PDEV the buffer test finds unusable: it lives on pages of its own, read-only from just after its
// construction (and no longer known as one of the process's objects) until an error event is logged,
// so the slot sees it fail the test and may still delete it. Its deletions are counted.
class UnusablePdev : public PDEV {
  public:
    explicit UnusablePdev(const DeviceID& id) : PDEV(id, "UNUSABLE") {}

    static void* operator new(size_t size) {
        void* pages =
            mmap(nullptr, rounded(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) throw std::bad_alloc();
        return pages;
    }
    static void operator delete(void* pages, size_t size) {
        munmap(pages, rounded(size));
        ++deleted;
    }

    // Made, then read-only: the buffer test (which reads the process's mappings anew for memory it
    // did not see writable at its last reading) fails it from now on.
    static PDEV* MakeReadOnly(const DeviceID& id) {
        auto* made = new UnusablePdev(id);
        OwnObjects::Remove(static_cast<PDEV*>(made));
        mprotect(made, rounded(sizeof(UnusablePdev)), PROT_READ);
        readOnly = made;
        static const char kReadOnlyByte = 0;
        chCheckBuffer(&kReadOnlyByte, 1, chAccessWrite);  // a new reading of the mappings
        return made;
    }
    // Writable again (when its slot logs the event for it).
    static void MakeWritable() {
        if (void* at = readOnly.exchange(nullptr))
            mprotect(at, rounded(sizeof(UnusablePdev)), PROT_READ | PROT_WRITE);
    }

    static inline std::atomic<int> deleted{0};
    static inline std::atomic<void*> readOnly{nullptr};

  private:
    static size_t rounded(size_t size) {
        const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        return (size + page - 1) / page * page;
    }
};

// The slot with the card and the NVRAM class a case asks for; the sniffer comes from the library.
class TestSioSlot : public SioSlot {
  public:
    TestSioSlot() : SioSlot(2, kSlot) {}
    int CreateAdapter(std::unique_ptr<ADAPTER>& out) override {
        if (!haveCard) return POSERR_SYS_SERVICE_NOT_AVAILABLE;
        out = std::make_unique<NvramCard>(kSlot, nvramClass);
        return 0;
    }
    int CreatePdev(const DeviceID& id, int requestedClass, std::unique_ptr<PDEV>& out) override {
        if (requestedClass == unusableClass) {
            out.reset(UnusablePdev::MakeReadOnly(id));
            return 0;
        }
        if (requestedClass != kNvramClass) return SioSlot::CreatePdev(id, requestedClass, out);
        nvramAt.push_back(id);
        out = std::make_unique<NvramPdev>(id, nvramInit, nvramOpen);
        return 0;
    }

    bool haveCard = true;
    int32_t nvramClass = kNvramClass;
    int nvramInit = 0, nvramOpen = 0;
    int unusableClass = -1;  // the class CreatePdev makes an UnusablePdev of
    std::vector<DeviceID> nvramAt;
};

std::vector<uint32_t> ids(EventRecorder& events) {
    std::vector<uint32_t> out;
    for (const RecordedEvent& e : events.events()) out.push_back(e.eventId);
    return out;
}

TEST(SioSlotTest, InitMakesTheSnifferAndTheNvramPdevAndCleansUpWhenItFails) {
    struct Case {
        const char* name;
        bool haveCard;
        int32_t nvramClass;
        int nvramInit, nvramOpen;
        int result;
        bool nvramListed;
        std::vector<uint32_t> events;
    };
    const Case cases[] = {
        {"NVRAM made and opened", true, kNvramClass, 0, 0, 0, true, {}},
        {"no local NVRAM", true, kNoLocalNvram, 0, 0, 0, false, {}},
        {"NVRAM Init fails: the slot goes on", true, kNvramClass, 301, 0, 0, false, {1102}},
        {"NVRAM absent", true, kNvramClass, 317, 0, 0, false, {}},
        {"NVRAM Open fails: all undone", true, kNvramClass, 0, 301, 301, false, {1027}},
        {"no adapter", false, kNvramClass, 0, 0, 321, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devtest::ScratchComd scratch;
        auto owned = std::make_unique<TestSioSlot>();
        TestSioSlot& slot = *owned;
        scratch.comd().slots[kSlot] = std::move(owned);
        slot.haveCard = c.haveCard;
        slot.nvramClass = c.nvramClass;
        slot.nvramInit = c.nvramInit;
        slot.nvramOpen = c.nvramOpen;
        EventRecorder events;

        ASSERT_EQ(slot.Init(), c.result);
        EXPECT_EQ(ids(events), c.events);
        const std::vector<PDEV*> list = slottest::listOf(slot);
        if (c.result != 0) {
            EXPECT_TRUE(list.empty());
            EXPECT_EQ(slot.snifferCreated, 0);
            EXPECT_EQ(slot.nvramCreated, 0);
            if (slot.adapter) {
                EXPECT_EQ(slot.adapter->openCount, 0);
            }
            slot.Term();
            continue;
        }
        ASSERT_EQ(list.size(), c.nvramListed ? 2u : 1u);
        auto* sniffer = dynamic_cast<SioSniffer*>(list.back());
        ASSERT_NE(sniffer, nullptr);
        EXPECT_EQ(sniffer->openCount, 1);
        EXPECT_EQ(slot.nvramCreated, c.nvramListed ? 1 : 0);
        if (c.nvramListed) {
            EXPECT_EQ(list.front()->deviceId, (DeviceID{kSlot, kNvramPort, 0x85}));
            EXPECT_EQ(list.front()->openCount, 1);
            EXPECT_EQ(slot.adapter->openCount, 1) << "the NVRAM PDEV attached, the sniffer did not";
        }

        EXPECT_EQ(slot.Term(), 0);
        EXPECT_TRUE(slottest::listOf(slot).empty());
        EXPECT_EQ(slot.adapter, nullptr);
        EXPECT_EQ(slot.nvramCreated, 0);
        EXPECT_EQ(ids(events), c.events) << "Term logs nothing";
    }
}

TEST(SioSlotTest, AnNvramPdevAlreadyThereIsNotMadeTwice) {
    devtest::ScratchComd scratch;
    auto owned = std::make_unique<TestSioSlot>();
    TestSioSlot& slot = *owned;
    scratch.comd().slots[kSlot] = std::move(owned);
    ASSERT_EQ(slot.Init(), 0);
    ASSERT_EQ(slot.nvramAt.size(), 1u);

    EventRecorder events;
    EXPECT_EQ(slot.CreateNvramPdev(), 0);  // made: nothing to do
    slot.nvramCreated = 0;
    EXPECT_EQ(slot.CreateNvramPdev(), 0);  // found in the list
    EXPECT_EQ(slot.nvramAt.size(), 1u);
    ASSERT_EQ(ids(events), std::vector<uint32_t>{1103});
    EXPECT_EQ(events.events()[0].major, 0u);
    EXPECT_EQ(slot.nvramCreated, 1);

    // Term deletes it even while a client holds it open.
    PDEV* nvram = slottest::listOf(slot).front();
    EXPECT_EQ(nvram->Open(), 0);
    EXPECT_EQ(slot.Term(), 0);
    EXPECT_TRUE(slottest::listOf(slot).empty());
}

TEST(SioSlotTest, APdevThatFailsTheBufferTestIsDeletedNotLeaked) {
    struct Case {
        const char* name;
        int unusableClass;
        int result;
        uint32_t event;
        size_t listed;
    };
    const Case cases[] = {
        {"the NVRAM PDEV: the slot goes on without it", kNvramClass, 0, 1101, 1},
        {"the sniffer: the slot fails", SioSlot::kSnifferClass, 321, 1023, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devtest::ScratchComd scratch;
        auto owned = std::make_unique<TestSioSlot>();
        TestSioSlot& slot = *owned;
        scratch.comd().slots[kSlot] = std::move(owned);
        slot.unusableClass = c.unusableClass;
        UnusablePdev::deleted = 0;
        std::vector<uint32_t> logged;
        const ErrorEventObserver previous = clSetErrorEventObserver([&logged](const ErrorEvent& e) {
            logged.push_back(e.eventId);
            UnusablePdev::MakeWritable();
        });

        const int result = slot.Init();
        clSetErrorEventObserver(previous);
        UnusablePdev::MakeWritable();  // should the slot never have logged it
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(logged, std::vector<uint32_t>{c.event});
        EXPECT_EQ(UnusablePdev::deleted.load(), 1) << "the object that failed the test is deleted at once";
        EXPECT_EQ(slottest::listOf(slot).size(), c.listed);
        slot.Term();
    }
}

TEST(SioSlotTest, TheSubsystemObjectMakesAnSioSlotForSlotType2) {
    std::unique_ptr<SLOT> made = COMD::MakeSlot(COMD::kSlotTypeSerialAdapter, 0x917D, 3);
    auto* sio = dynamic_cast<SioSlot*>(made.get());
    ASSERT_NE(sio, nullptr);
    EXPECT_EQ(sio->adapterKey, 0x917D);
    EXPECT_EQ(sio->slotNumber, 3);
    EXPECT_EQ(sio->ShortName(), "SioSlot ");
}

}  // namespace
