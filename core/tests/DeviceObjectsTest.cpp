// The object header, the device base and the physical device: names between eye-catchers, open counts,
// confirmation edges as client messages, acquiring, link parameters, and attaching to the slot's adapter.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/objects/PDEV.h"
#include "core/tests/DeviceFakes.h"
#include "core/tests/EventRecorder.h"
#include "platform/sync/Sync.h"
#include "platform/testsupport/ManualClock.h"

namespace {

using devtest::FakeAdapter;
using devtest::FakeSlot;
using devtest::PostedMessage;
using devtest::PostedMessages;
using devtest::ScratchComd;

// Builds a bare STG header with any name, including null.
struct Named : STG {
    explicit Named(const char* name) : STG(name) {}
};

// A device class of its own link parameters, as the serial link has.
class LinkedPdev : public PDEV {
  public:
    using PDEV::PDEV;
    // Each default differs from the others, and the four bytes of ackWait all differ, so a read
    // shows which parameter came back and in what byte order.
    uint8_t addressWait = 0x11, byteWait = 0x22, ecLevel = 0x33;
    int ackWait = 0x44556677;
    uint8_t GetAddressWaitTime() override { return addressWait; }
    void SetAddressWaitTime(uint8_t v) override { addressWait = v; }
    uint8_t GetByteWaitTime() override { return byteWait; }
    void SetByteWaitTime(uint8_t v) override { byteWait = v; }
    uint8_t GetEcLevel() override { return ecLevel; }
    void SetEcLevel(uint8_t v) override { ecLevel = v; }
    int GetAckWaitTime() override { return ackWait; }
    void SetAckWaitTime(int v) override { ackWait = v; }
};

std::vector<uint32_t> eventIds(EventRecorder& recorder) {
    std::vector<uint32_t> ids;
    for (const auto& e : recorder.events()) ids.push_back(e.eventId);
    return ids;
}

TEST(StgHeader, NameBetweenEyeCatchersCreatorAndCreationTime) {
    struct Case {
        const char* name;
        const char* text;
    };
    // Names longer than eight characters are cut to eight and shorter ones are padded with spaces,
    // so objectName is always "<<", then eight characters, then ">>", 12 characters in all.
    const Case cases[] = {
        {"POSQ", "<<POSQ    >>"}, {"PDEVNAMEXXXX", "<<PDEVNAME>>"}, {"EIGHTCHR", "<<EIGHTCHR>>"},
        {"", "<<        >>"},     {nullptr, "<<        >>"},
    };
    // 946684800 is the manual clock's starting time in seconds.
    plat::ScopedManualClock clock;  // the wall clock starts at 2000-01-01 00:00:00 UTC
    for (const auto& c : cases) {
        const Named object(c.name);
        EXPECT_EQ(object.NameText(), c.text);
        EXPECT_EQ(std::strlen(object.objectName), 12u);
        EXPECT_EQ(object.ShortName(), std::string(c.text).substr(2, 8));
        EXPECT_EQ(object.creationTime, 946'684'800u);
        // The process and thread recorded are those of the thread that built the object.
        EXPECT_EQ(object.processId, plat::currentProcessId());
        EXPECT_EQ(object.threadId, plat::currentThreadId());
        EXPECT_EQ(object.flags, 0u);
    }

    Named flagged("F");
    // SetFlags returns the flags as they were before the call: 0, then 0x0400. ClearFlags likewise
    // returns 0x0401 before removing 0x0400.
    EXPECT_EQ(flagged.SetFlags(0x0400), 0u);
    EXPECT_EQ(flagged.SetFlags(0x0001), 0x0400u);
    EXPECT_EQ(flagged.ClearFlags(0x0400), 0x0401u);
    EXPECT_TRUE(flagged.TestFlags(0x0001));
    EXPECT_FALSE(flagged.TestFlags(0x0400));
}

TEST(Device, OpenCountMutexAndLeftoverOpens) {
    EventRecorder events;
    {
        PDEV device({1, 0x11, 0x20}, "DEVICE");
        EXPECT_EQ(device.Open(nullptr), 0);
        EXPECT_EQ(device.Open(nullptr), 0);
        // Each Open adds to the mutex's open count, and Close reports what is left through count:
        // 2 opens, then 1 after one close.
        EXPECT_EQ(device.deviceMutex.openCount(), 2);
        int count = -1;
        EXPECT_EQ(device.Close(nullptr, count), 0);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(device.Lock(), 0);
        // Lock is recursive for the holding thread, so it needs one Unlock per Lock.
        EXPECT_EQ(device.Lock(), 0);  // the holder may take it again
        EXPECT_EQ(device.Unlock(), 0);
        EXPECT_EQ(device.Unlock(), 0);
        EXPECT_TRUE(events.events().empty());
    }
    // Destroyed with one open left: event 302 with the count.
    auto logged = events.events();
    ASSERT_FALSE(logged.empty());
    // Destroying the device with an open left logs event 302, with major 321 and the number of
    // leftover opens as minor.
    EXPECT_EQ(logged[0].eventId, 302u);
    EXPECT_EQ(logged[0].major, 321u);
    EXPECT_EQ(logged[0].minor, 1u);

    // A close without an open takes nothing back and keeps the count at 0.
    EventRecorder quiet;
    {
        PDEV device({1, 0x11, 0x21}, "DEVICE");
        int count = -1;
        EXPECT_EQ(device.Close(nullptr, count), 0);
        EXPECT_EQ(count, 0);
        // A close without an open keeps both the reported count and the device's openCount at 0,
        // and logs nothing.
        EXPECT_EQ(device.openCount, 0);
    }
    EXPECT_TRUE(quiet.events().empty());
}

TEST(PdevBroadcast, EachConfirmationEdgeBroadcastsOneMessage) {
    ScratchComd scratch;
    PostedMessages posted;
    PDEV device({2, 0x11, 0x20}, "PRINTER");
    device.deviceType = 3;

    // Never confirmed: going down says nothing.
    device.NowNotConfirmed();
    EXPECT_TRUE(posted.take().empty());

    device.NowConfirmed();
    // Only the change of state posts, so the second NowConfirmed adds nothing.
    device.NowConfirmed();
    EXPECT_TRUE(device.Confirmed(0x99));  // the address is not looked at
    // The message has a null queue. Its mp1 packs the three address bytes and the type: {2, 0x11,
    // 0x20} with type 3 gives 0x02112003. Its mp2 is the subtype.
    EXPECT_EQ(posted.take(),
              (std::vector<PostedMessage>{{nullptr, POSM_SYS_DEVICE_ONLINE, 0x02112003u, 0u}}));

    device.NowNotConfirmed();
    device.NowNotConfirmed();
    EXPECT_FALSE(device.Confirmed(0x20));
    EXPECT_EQ(posted.take(),
              (std::vector<PostedMessage>{{nullptr, POSM_SYS_DEVICE_OFFLINE, 0x02112003u, 0u}}));

    // The subtype travels in param2; the link going down clears the link flag and ends confirmation.
    device.subtype = 7;
    device.SetFlags(STG::kFlagLinkUp);
    device.NowConfirmed();
    // LinkDown ends the confirmation, so it posts the offline message, here with subtype 7 in mp2.
    device.LinkDown();
    EXPECT_FALSE(device.TestFlags(STG::kFlagLinkUp));
    EXPECT_EQ(posted.take(),
              (std::vector<PostedMessage>{{nullptr, POSM_SYS_DEVICE_ONLINE, 0x02112003u, 7u},
                                          {nullptr, POSM_SYS_DEVICE_OFFLINE, 0x02112003u, 7u}}));
}

TEST(PdevBroadcast, NewQueueHearsOnlyOfConfirmedDevices) {
    ScratchComd scratch;
    PostedMessages posted;
    PDEV device({8, 0, 0x4B}, "SCANNER");
    device.deviceType = 4;
    const auto* queue = reinterpret_cast<const MsgQueueInfo*>(&scratch);  // identity only

    device.TellQueueWhosOnline(queue);
    EXPECT_TRUE(posted.take().empty());

    device.NowConfirmed();
    // Drops the broadcast from NowConfirmed so only the message addressed to the queue is checked.
    posted.take();
    device.TellQueueWhosOnline(queue);
    // Addressed to the given queue: {8, 0, 0x4B} with type 4 packs to 0x08004B04.
    EXPECT_EQ(posted.take(), (std::vector<PostedMessage>{{queue, POSM_SYS_DEVICE_ONLINE, 0x08004B04u, 0u}}));
}

TEST(Pdev, AcquireAndReleaseByOwner) {
    PDEV device({1, 0x11, 0x54}, "TILL");
    auto* first = reinterpret_cast<VDEV*>(0x1000);  // identities only
    auto* second = reinterpret_cast<VDEV*>(0x2000);
    struct Step {
        bool acquire;
        VDEV* vdev;
        int expected;
        VDEV* ownerAfter;
    };
    // Acquiring again as the owner gives 314 and acquiring as another VDEV gives 313, both leaving
    // the owner unchanged. Releasing as a non-owner, or with no owner, gives 315. A release by the
    // owner clears it, after which the second VDEV can acquire.
    const Step steps[] = {
        {true, first, 0, first},     {true, first, 314, first},  {true, second, 313, first},
        {false, second, 315, first}, {false, first, 0, nullptr}, {false, first, 315, nullptr},
        {true, second, 0, second},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const auto& s = steps[i];
        EXPECT_EQ(s.acquire ? device.Acquire(s.vdev) : device.Release(s.vdev), s.expected) << "step " << i;
        EXPECT_EQ(device.owner, s.ownerAfter) << "step " << i;
    }
}

TEST(Pdev, TellPhysCarriesLinkParameters) {
    LinkedPdev device({1, 0x11, 0x32}, "LINKED");
    std::array<uint8_t, 8> buffer;
    auto fresh = [&] { buffer.fill(0xEE); };

    // Reads: one byte each, except the acknowledgement wait, a 32-bit value.
    struct Read {
        int code;
        std::array<uint8_t, 8> expected;
    };
    // Each odd code reads a parameter and the even code just below it writes that parameter: 9999
    // and 9998 for the address wait, down to 9993 and 9992 for the acknowledgement wait.
    const Read reads[] = {
        {9999, {0x11, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {9997, {0x22, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {9995, {0x33, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {9993, {0x77, 0x66, 0x55, 0x44, 0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const auto& r : reads) {
        fresh();
        // The reads pass a length of 0, and the 0xEE fill shows exactly how many bytes each one
        // wrote.
        EXPECT_EQ(device.TellPhys(nullptr, r.code, buffer.data(), 0), 0) << r.code;
        EXPECT_EQ(buffer, r.expected) << r.code;
    }

    // Writes.
    fresh();
    buffer[0] = 5;
    EXPECT_EQ(device.TellPhys(nullptr, 9998, buffer.data(), 1), 0);
    buffer[0] = 6;
    EXPECT_EQ(device.TellPhys(nullptr, 9996, buffer.data(), 1), 0);
    buffer[0] = 7;
    EXPECT_EQ(device.TellPhys(nullptr, 9994, buffer.data(), 1), 0);
    const int32_t ack = -2;
    std::memcpy(buffer.data(), &ack, 4);
    // The acknowledgement wait is written from four bytes, so the signed value -2 survives the
    // round trip.
    EXPECT_EQ(device.TellPhys(nullptr, 9992, buffer.data(), 4), 0);
    EXPECT_EQ(device.addressWait, 5);
    EXPECT_EQ(device.byteWait, 6);
    EXPECT_EQ(device.ecLevel, 7);
    EXPECT_EQ(device.ackWait, -2);

    // Other codes are not the base's.
    for (int code : {10000, 9991, 1231, 0}) {
        fresh();
        // An unknown code returns 311 and leaves the buffer untouched.
        EXPECT_EQ(device.TellPhys(nullptr, code, buffer.data(), 8), 311) << code;
        EXPECT_EQ(buffer[0], 0xEE) << code;
    }

    // The base device has no link: every parameter reads 0.
    PDEV plain({1, 0x11, 0x33}, "PLAIN");
    fresh();
    EXPECT_EQ(plain.TellPhys(nullptr, 9993, buffer.data(), 4), 0);
    // The base's acknowledgement wait still fills four bytes, all of them zero.
    EXPECT_EQ(buffer, (std::array<uint8_t, 8>{0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(Pdev, VdevInfoOnlyForItsOwnAddress) {
    PDEV device({1, 0x11, 0x40}, "MSR");
    device.deviceType = 5;
    device.vdevClassId = 10200;
    uint8_t type = 99;
    int32_t classId = 99;
    EXPECT_EQ(device.GetVdevInfo(0x40, type, classId), 0);
    EXPECT_EQ(type, 5);
    EXPECT_EQ(classId, 10200);
    // For any other address the status is 317 and both outputs are reset to 0, not left as they
    // were.
    EXPECT_EQ(device.GetVdevInfo(0x41, type, classId), 317);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(classId, 0);
}

TEST(Pdev, InitAttachesToTheSlotsAdapterAndTermDetaches) {
    ScratchComd scratch;
    auto slot = std::make_unique<FakeSlot>();
    FakeSlot& fake = *slot;
    fake.adapter = std::make_unique<FakeAdapter>();
    // The first address byte of a device picks its slot, so the devices at {2, ...} below use
    // slots[2].
    scratch.comd().slots[2] = std::move(slot);

    PDEV device({2, 0x11, 0x20}, "ATTACHED");
    // Init opens the slot's adapter once and keeps the pointer to it.
    ASSERT_EQ(device.Init(), 0);
    EXPECT_EQ(device.adapter, fake.adapter.get());
    EXPECT_EQ(fake.adapter->openCount, 1);
    device.SetFlags(STG::kFlagPdevActive);
    // Term asks the slot to remove the device, closes it on the adapter, forgets the adapter and
    // clears the active flag.
    EXPECT_EQ(device.Term(), 0);
    EXPECT_EQ(fake.removed, std::vector<PDEV*>{&device});
    EXPECT_EQ(fake.adapter->closed, std::vector<const PDEV*>{&device});
    EXPECT_EQ(fake.adapter->openCount, 0);
    EXPECT_EQ(device.adapter, nullptr);
    EXPECT_FALSE(device.TestFlags(STG::kFlagPdevActive));

    // No slot object, or a slot without an adapter: 327.
    PDEV elsewhere({5, 0x11, 0x20}, "NOSLOT");
    EXPECT_EQ(elsewhere.Init(), 327);
    auto bare = std::make_unique<FakeSlot>();
    scratch.comd().slots[5] = std::move(bare);
    // An empty slot entry and a slot whose adapter is null both give 327.
    EXPECT_EQ(elsewhere.Init(), 327);
    EXPECT_EQ(elsewhere.adapter, nullptr);

    // The adapter's refusal is the result.
    fake.adapter->openResult = 305;
    PDEV refused({2, 0x11, 0x22}, "REFUSED");
    // A nonzero openResult is returned before the base ADAPTER::Open runs, so the device keeps no
    // adapter.
    EXPECT_EQ(refused.Init(), 305);
    EXPECT_EQ(refused.adapter, nullptr);
    fake.adapter->openResult = 0;

    // The slot refusing to let go: event 605 and 321, and the adapter still hears of the close, whose
    // own failure then does not count.
    EventRecorder events;
    PDEV stuck({2, 0x11, 0x24}, "STUCK");
    ASSERT_EQ(stuck.Init(), 0);
    stuck.SetFlags(STG::kFlagPdevActive);
    fake.removeResult = 321;
    fake.adapter->closeResult = 301;
    // The slot's 321 is Term's result, and the active flag stays set. The adapter is still told of
    // the close, but its 301 is ignored and only event 605 is logged, with 321 as minor.
    EXPECT_EQ(stuck.Term(), 321);
    EXPECT_TRUE(stuck.TestFlags(STG::kFlagPdevActive));
    EXPECT_EQ(fake.adapter->closed.back(), &stuck);
    ASSERT_EQ(eventIds(events), std::vector<uint32_t>{605});
    EXPECT_EQ(events.events()[0].minor, 321u);

    // The slot lets go, the adapter does not: the adapter's status.
    fake.removeResult = 0;
    PDEV closing({2, 0x11, 0x26}, "CLOSING");
    ASSERT_EQ(closing.Init(), 0);
    // closeResult is still 301 from the case above, so once the slot lets go the adapter's failure
    // becomes Term's result.
    EXPECT_EQ(closing.Term(), 301);
}

TEST(Pdev, InputAndErrorsReachingTheBaseAreLogged) {
    EventRecorder events;
    PDEV device({1, 0x11, 0x20}, "BASE");
    const uint8_t data[] = {1, 2, 3};
    device.ProcessInput(data, 3);
    device.ProcessError(data, 3);
    device.ProcessOutput(12345);
    // ProcessInput logs 604 and ProcessError logs 603 on the base device, while ProcessOutput logs
    // nothing.
    EXPECT_EQ(eventIds(events), (std::vector<uint32_t>{604, 603}));
}

}  // namespace
