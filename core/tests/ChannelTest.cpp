// Device channels over scripted devices in the device namespace: names, kinds and request codes, the
// channel table, the envelope both ways, pending requests on the overlapped channels, the other
// platforms' paths and the library's detach step.
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "contracts/DriverEnvelope.h"
#include "core/channel/ChannelTable.h"
#include "core/channel/LibraryEntry.h"
#include "core/channel/chChannel.h"
#include "core/os/chQueryPlatform.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/device/ScriptedDevice.h"
#include "platform/sync/Sync.h"

namespace {

using plat::ScriptedDevice;
using plat::ScriptedReply;

constexpr uint32_t kDcsOpenCode = 0x8300003C;
constexpr uint32_t kDcsCloseCode = 0x83000040;
constexpr uint32_t kDcsWaitCode = 0x83000038;

// The driver's answer to an envelope: what went in, with the status word and answer bytes written,
// cut to the number of bytes the driver returns.
std::vector<uint8_t> driverAnswer(std::span<const uint8_t> in, uint32_t status, std::vector<uint8_t> data,
                                  size_t returned) {
    std::vector<uint8_t> out(in.begin(), in.end());
    out.resize(sizeof(DriverEnvelope));
    std::memcpy(out.data() + 4, &status, 4);
    std::copy(data.begin(), data.end(), out.begin() + 8);
    out.resize(returned);
    return out;
}

std::vector<uint32_t> codesSeen(const ScriptedDevice& device) {
    std::vector<uint32_t> codes;
    for (const auto& seen : device.requests()) codes.push_back(seen.code);
    return codes;
}

class ChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The keyboard channels' named events must not meet those of a parallel test process.
        setenv("VESK_NAMESPACE", ("chtest" + std::to_string(getpid())).c_str(), 1);
        // The communication driver's open and close return 2 bytes, leaving the status word zero.
        dcs_->setHandler([](uint32_t code, std::span<const uint8_t> in) {
            if (code == kDcsOpenCode || code == kDcsCloseCode) return ScriptedReply::answer({in[0], in[1]});
            return ScriptedReply::answer(driverAnswer(in, 0x100, {}, 8));
        });
        for (const auto* r : {&dcsName_, &nvramName_, &kbdName_, &ukbdName_, &pointerName_})
            ASSERT_EQ(r->result(), 0u);
    }
    void TearDown() override { chSetPlatformForTesting(0); }

    plat::Handle open(const char* name) {
        plat::Handle h = 0;
        EXPECT_EQ(chDevOpen(name, h), 0) << name;
        return h;
    }

    std::shared_ptr<ScriptedDevice> dcs_ = std::make_shared<ScriptedDevice>();
    std::shared_ptr<ScriptedDevice> nvram_ = std::make_shared<ScriptedDevice>();
    std::shared_ptr<ScriptedDevice> kbd_ = std::make_shared<ScriptedDevice>();
    std::shared_ptr<ScriptedDevice> ukbd_ = std::make_shared<ScriptedDevice>();
    std::shared_ptr<ScriptedDevice> pointer_ = std::make_shared<ScriptedDevice>();
    plat::ScopedDeviceBackend dcsName_{"KIVDCS", dcs_};
    plat::ScopedDeviceBackend nvramName_{"KIVNVRAM", nvram_};
    plat::ScopedDeviceBackend kbdName_{"KIVKBD", kbd_};
    plat::ScopedDeviceBackend ukbdName_{"kivkbpos", ukbd_};
    plat::ScopedDeviceBackend pointerName_{"POINTER", pointer_};
};

TEST_F(ChannelTest, LogicalNamesReachTheirDevicesUnderTheirKindsCodes) {
    struct Case {
        const char* name;
        std::shared_ptr<ScriptedDevice> device;
        int request;
        std::vector<uint32_t> codes;  // everything the device sees: open, the request, close
    };
    const Case cases[] = {
        {"\\\\.\\KIVDCS$", dcs_, 13, {kDcsOpenCode, 0x83000034, kDcsCloseCode}},
        {"\\\\.\\KIVDCS#", dcs_, 2, {kDcsOpenCode, 0x83000008, kDcsCloseCode}},
        {"\\\\.\\KIVNVR$", nvram_, 1, {0x84000004}},
        {"\\\\.\\KBD$", kbd_, 5, {0x000B4014}},
        {"\\\\.\\UKBD$", ukbd_, 97, {0x000B4184}},
        {"\\\\.\\MOUSE$", pointer_, 3, {0x000F000C}},
    };
    for (const auto& c : cases) {
        const size_t before = c.device->requests().size();
        const plat::Handle h = open(c.name);
        std::array<uint8_t, 8> buffer = {};
        EXPECT_EQ(chDevIoctl(h, c.request, buffer.data(), 8, 0), 0) << c.name;
        EXPECT_EQ(chDevClose(h), 0) << c.name;
        const auto codes = codesSeen(*c.device);
        EXPECT_EQ(std::vector<uint32_t>(codes.begin() + static_cast<long>(before), codes.end()), c.codes)
            << c.name;
    }

    // Names are compared whole and with case.
    for (const char* name : {"\\\\.\\kivdcs$", "\\\\.\\KIVDCS", "KIVDCS$", "\\\\.\\KIVNVRAM", ""}) {
        plat::Handle h = 0;
        EXPECT_EQ(chDevOpen(name, h), 51) << name;
    }
    plat::Handle h = 0;
    EXPECT_EQ(chDevOpen(nullptr, h), 51);
    // A device that is not there: the system's error, and no entry is used up.
    ASSERT_EQ(plat::unregisterDeviceBackend("KIVNVRAM"), 0u);
    EXPECT_EQ(chDevOpen("\\\\.\\KIVNVR$", h), 2);
    ASSERT_EQ(plat::registerDeviceBackend("KIVNVRAM", nvram_), 0u);
    const plat::Handle first = open("\\\\.\\KIVNVR$");
    EXPECT_EQ(first, 0xCBDA0000u);
    chDevClose(first);
}

TEST_F(ChannelTest, TwoHundredChannelsFillTheTable) {
    std::vector<plat::Handle> handles;
    for (int i = 0; i < 200; ++i) {
        plat::Handle h = 0;
        ASSERT_EQ(chDevOpen("\\\\.\\KIVNVR$", h), 0) << i;
        EXPECT_EQ(h, 0xCBDA0000u + static_cast<uint32_t>(i));
        handles.push_back(h);
    }
    plat::Handle h = 0;
    EXPECT_EQ(chDevOpen("\\\\.\\KIVNVR$", h), 51);
    // A freed entry is the next one taken.
    EXPECT_EQ(chDevClose(handles[7]), 0);
    EXPECT_EQ(chDevOpen("\\\\.\\KIVNVR$", h), 0);
    EXPECT_EQ(h, 0xCBDA0007u);
    for (plat::Handle each : handles) EXPECT_EQ(chDevClose(each), 0);
    // A closed channel is ignored like any handle that is not one.
    EXPECT_EQ(chDevClose(handles[3]), 0);
}

TEST_F(ChannelTest, EnvelopeTravelsBothWaysAndOnlyTheReturnedBytesComeBack) {
    std::vector<uint8_t> seenInput;
    dcs_->setHandler([&](uint32_t code, std::span<const uint8_t> in) {
        if (code == kDcsOpenCode || code == kDcsCloseCode) return ScriptedReply::answer({in[0], in[1]});
        seenInput.assign(in.begin(), in.end());
        // The slot table: status 0x100, 12 bytes of answer (8 header bytes + 12 returned).
        return ScriptedReply::answer(driverAnswer(
            in, 0x0100, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB}, 20));
    });
    const plat::Handle h = open("\\\\.\\KIVDCS$");
    std::array<uint8_t, 16> buffer;
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(chDevIoctl(h, 13, buffer.data(), 16, 0), 0);

    // In: header zero, the caller's bytes, the rest zero.
    ASSERT_EQ(seenInput.size(), sizeof(DriverEnvelope));
    EXPECT_TRUE(std::all_of(seenInput.begin(), seenInput.begin() + 8, [](uint8_t b) { return b == 0; }));
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(seenInput[8 + i], i + 1);
    EXPECT_TRUE(std::all_of(seenInput.begin() + 24, seenInput.end(), [](uint8_t b) { return b == 0; }));
    // Out: the 12 returned bytes, then what the caller had put there.
    EXPECT_EQ(buffer, (std::array<uint8_t, 16>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9,
                                               0xAA, 0xAB, 13, 14, 15, 16}));

    // Status words give their low byte; a failed system call its error's.
    struct Case {
        ScriptedReply reply;
        int expected;
    };
    const Case cases[] = {
        {ScriptedReply::answer(driverAnswer({}, 0xC1FB, {}, 8)), 251},
        {ScriptedReply::answer(driverAnswer({}, 0xC1FA, {}, 8)), 250},
        {ScriptedReply::answer(driverAnswer({}, 0x0100, {}, 8)), 0},
        {ScriptedReply::fail(21), 21},
    };
    for (const auto& c : cases) {
        dcs_->queueReply(c.reply);
        EXPECT_EQ(chDevIoctl(h, 12, buffer.data(), 4, 0), c.expected);
    }

    // A buffer longer than the data area: 4,096 bytes travel and come back, the rest is not touched.
    dcs_->queueReply(ScriptedReply::answer(std::vector<uint8_t>(sizeof(DriverEnvelope), 0x5A)));
    std::vector<uint8_t> big(5000, 0x11);
    EXPECT_EQ(chDevIoctl(h, 2, big.data(), 5000, 0), 0x5A);
    EXPECT_EQ(std::count(big.begin(), big.end(), 0x5A), 4096);
    EXPECT_EQ(std::count(big.begin() + 4096, big.end(), 0x11), 904);

    // Handles that are not open channels are ignored and leave the buffer alone.
    const size_t requests = dcs_->requests().size();
    for (plat::Handle ignored : {0u, 0xCBDA0000u + 150, 0xCBDA0000u + 200, 0xCBD9FFFFu}) {
        std::array<uint8_t, 4> untouched = {1, 2, 3, 4};
        EXPECT_EQ(chDevIoctl(ignored, 13, untouched.data(), 4, 0), 0);
        EXPECT_EQ(untouched, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    }
    EXPECT_EQ(dcs_->requests().size(), requests);
    EXPECT_EQ(chDevClose(h), 0);
}

TEST_F(ChannelTest, WaitRequestPendsCompletesLaterAndIsCancelledByClose) {
    plat::Handle event = 0;
    ASSERT_EQ(plat::createEvent(nullptr, true, false, event), 0u);
    plat::Overlapped ov;
    ov.event = event;
    const uint32_t token = chRegisterOverlapped(&ov);
    ASSERT_NE(token, 0u);
    const plat::Handle h = open("\\\\.\\KIVDCS#");

    // Pending: 252 at once, and the device's own handle in the first word for the caller's result.
    dcs_->queueReply(ScriptedReply::pend());
    std::array<uint32_t, 2> record = {3, token};
    EXPECT_EQ(chDevIoctl(h, 14, record.data(), 8, 0), 252);
    const plat::Handle device = record[0];
    EXPECT_NE(device, 3u);
    EXPECT_EQ(record[1], token);
    ASSERT_EQ(dcs_->requests().back().code, kDcsWaitCode);
    EXPECT_EQ(dcs_->requests().back().input[8], 3);
    uint32_t bytes = 0;
    EXPECT_EQ(plat::getOverlappedResult(device, ov, bytes, false), plat::ERROR_IO_INCOMPLETE);
    // The word is the channel's device: a request on it reaches the driver.
    EXPECT_EQ(plat::deviceIoControl(device, 0x83000000, nullptr, 0, nullptr, 0, &bytes, nullptr), 0u);

    // The adapter interrupts: the driver completes the wait from its own thread.
    std::thread interrupt([&] { dcs_->completeNext(ScriptedReply::answer()); });
    interrupt.join();
    EXPECT_EQ(plat::waitForSingleObject(event, 0), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::getOverlappedResult(device, ov, bytes, false), 0u);

    // Other requests on the overlapped channel use the layer's own block: one left pending answers 252
    // and keeps its envelope until the driver completes it.
    dcs_->queueReply(ScriptedReply::pend());
    std::array<uint8_t, 8> other = {};
    EXPECT_EQ(chDevIoctl(h, 1, other.data(), 8, 0), 252);
    dcs_->completeNext(ScriptedReply::answer(driverAnswer({}, 0x100, {}, 8)));

    // A wait still pending when the channel closes ends as cancelled, after the driver's close request.
    dcs_->queueReply(ScriptedReply::pend());
    record = {4, token};
    EXPECT_EQ(chDevIoctl(h, 14, record.data(), 8, 0), 252);
    EXPECT_EQ(chDevClose(h), 0);
    EXPECT_EQ(dcs_->requests().back().code, kDcsCloseCode);
    EXPECT_EQ(plat::waitForSingleObject(event, 0), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::getOverlappedResult(device, ov, bytes, false), plat::ERROR_OPERATION_ABORTED);

    // A token that stands for nothing fails the call, not the process.
    chUnregisterOverlapped(token);
    const plat::Handle again = open("\\\\.\\KIVDCS#");
    record = {3, token};
    EXPECT_EQ(chDevIoctl(again, 14, record.data(), 8, 0), static_cast<int>(plat::ERROR_INVALID_PARAMETER));
    chDevClose(again);
    plat::closeHandle(event);
}

TEST_F(ChannelTest, KeyboardChannelWaitsForAPendingAnswer) {
    const plat::Handle h = open("\\\\.\\UKBD$");
    // Its two events have no names that another user could take first.
    const auto entry = ChannelTable::instance().find(h);
    ASSERT_TRUE(entry.has_value());
    char names[2][40];
    std::snprintf(names[0], sizeof names[0], "KIV_KBD_0x%08X", static_cast<unsigned>(entry->device));
    std::snprintf(names[1], sizeof names[1], "KIV_KBD_QUERY_0x%08X", static_cast<unsigned>(entry->device));
    for (const char* name : names) {
        plat::Handle named = 0;
        EXPECT_EQ(plat::openEvent(name, named), plat::ERROR_FILE_NOT_FOUND) << name;
    }
    EXPECT_NE(entry->dataEvent, plat::kNullHandle);
    EXPECT_NE(entry->queryEvent, plat::kNullHandle);
    ukbd_->queueReply(ScriptedReply::pend());
    std::thread driver([&] {
        ASSERT_TRUE(ukbd_->waitForPending(1));
        ukbd_->completeNext(ScriptedReply::answer(driverAnswer({}, 0x0100, {0xAB, 0x87}, 10)));
    });
    std::array<uint8_t, 8> reply = {};
    EXPECT_EQ(chDevIoctl(h, 98, reply.data(), 8, 0), 0);
    driver.join();
    EXPECT_EQ(reply[0], 0xAB);
    EXPECT_EQ(reply[1], 0x87);

    // A failed wait is the system's error.
    ukbd_->queueReply(ScriptedReply::pend());
    std::thread failing([&] {
        ASSERT_TRUE(ukbd_->waitForPending(1));
        ukbd_->completeNext(ScriptedReply::fail(31));
    });
    EXPECT_EQ(chDevIoctl(h, 97, reply.data(), 8, 0), 31);
    failing.join();
    EXPECT_EQ(chDevClose(h), 0);
}

TEST_F(ChannelTest, Windows9xSendsRequestsStraightToTheVxD) {
    chSetPlatformForTesting(kPlatformWindows9x);
    auto vxd = std::make_shared<ScriptedDevice>();
    auto other = std::make_shared<ScriptedDevice>();
    plat::ScopedDeviceBackend vxdName("KIVDCS.VXD", vxd);
    plat::ScopedDeviceBackend otherName("OTHERVXD", other);
    // The VxD answers its status in the bytes-returned count.
    vxd->setHandler([](uint32_t code, std::span<const uint8_t>) {
        return ScriptedReply::answer(std::vector<uint8_t>(code == 0x1002 ? 0x1F5 : 0x100, 0x77));
    });

    plat::Handle h = 0;
    EXPECT_EQ(chDevOpen("\\\\.\\KIVDCS$", h), 0);
    std::array<uint8_t, 8> buffer = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(chDevIoctl(h, 2, buffer.data(), 8, 0), 0xF5);
    EXPECT_EQ(buffer, (std::array<uint8_t, 8>{0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77}));
    std::array<uint32_t, 3> post = {1, 0, 0};
    EXPECT_EQ(chDevPostRegister(h, post.data(), 12), 0);
    EXPECT_EQ(chDevPostUnregister(h, post.data(), 12), 0);
    EXPECT_EQ(chDevClose(h), 0);
    const auto seen = vxd->requests();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(codesSeen(*vxd), (std::vector<uint32_t>{0x0D00, 0x1002, 0x2400, 0x2401, 0x0E00}));
    EXPECT_TRUE(seen[0].input.empty());
    EXPECT_EQ(seen[1].input, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(seen[1].outLen, 8u);

    // A name outside the table is opened as given; a device that is not there gives its error.
    EXPECT_EQ(chDevOpen("\\\\.\\OTHERVXD", h), 0);
    EXPECT_EQ(other->opens(), 1);
    EXPECT_EQ(chDevClose(h), 0);
    EXPECT_EQ(chDevOpen("\\\\.\\KIVNVR$", h), 2);
    EXPECT_EQ(h, plat::kInvalidHandle);
}

TEST_F(ChannelTest, OtherPlatformsAnswerWithoutReachingADevice) {
    struct Case {
        int platform;
        int expected;  // of every channel function
        int postExpected;
    };
    const Case cases[] = {
        {kPlatformWin32s, 45, 45},  // no thunk
        {kPlatformTNT, 65, 65},     // not a channel platform
        {kPlatformUnknown, 65, 65},
        {kPlatformWindowsNT, 0, 0},  // post registration is not needed on NT
    };
    for (const auto& c : cases) {
        chSetPlatformForTesting(c.platform);
        std::array<uint8_t, 8> buffer = {};
        plat::Handle h = 0;
        if (c.platform != kPlatformWindowsNT) {
            EXPECT_EQ(chDevOpen("\\\\.\\KIVDCS$", h), c.expected) << c.platform;
            EXPECT_EQ(chDevIoctl(0xCBDA0000, 13, buffer.data(), 8, 0), c.expected) << c.platform;
            EXPECT_EQ(chDevClose(0xCBDA0000), c.expected) << c.platform;
        }
        EXPECT_EQ(chDevPostRegister(0xCBDA0000, buffer.data(), 8), c.postExpected) << c.platform;
        EXPECT_EQ(chDevPostUnregister(0xCBDA0000, buffer.data(), 8), c.postExpected) << c.platform;
    }
    EXPECT_TRUE(dcs_->requests().empty());
}

TEST_F(ChannelTest, LastDetachClosesOpenChannelsWithoutTheDriversCloseRequest) {
    chLibraryAttach();
    ASSERT_EQ(chLibraryAttachCount(), 2);
    const plat::Handle dcs = open("\\\\.\\KIVDCS$");
    const plat::Handle nvram = open("\\\\.\\KIVNVR$");
    std::array<uint8_t, 8> buffer = {};

    // Not the last detach: channels stay open.
    chLibraryDetach();
    EXPECT_EQ(chDevIoctl(dcs, 13, buffer.data(), 8, 0), 0);
    EXPECT_EQ(dcs_->closes(), 0);

    chLibraryDetach();
    EXPECT_EQ(chLibraryAttachCount(), 0);
    EXPECT_EQ(dcs_->closes(), 1);
    EXPECT_EQ(nvram_->closes(), 1);
    EXPECT_EQ(codesSeen(*dcs_), (std::vector<uint32_t>{kDcsOpenCode, 0x83000034}));
    // The entries are free: their handles are ignored and the table starts over.
    EXPECT_EQ(chDevIoctl(nvram, 1, buffer.data(), 8, 0), 0);
    EXPECT_TRUE(nvram_->requests().empty());

    chLibraryAttach();
    EXPECT_EQ(open("\\\\.\\KIVNVR$"), 0xCBDA0000u);
    chDevClose(0xCBDA0000);
}

TEST(PlatformQueryTest, FactsGiveTheirCodesAndTheAnswerIsKept) {
    struct Case {
        PlatformFacts facts;
        int expected;
    };
    const Case cases[] = {
        {{true, 4, true, false}, kPlatformWindowsNT}, {{true, 3, true, true}, kPlatformWindowsNT},
        {{false, 3, true, false}, kPlatformWin32s},   {{false, 4, true, false}, kPlatformWindows9x},
        {{false, 4, true, true}, kPlatformTNT},       {{false, 4, false, false}, kPlatformUnknown},
    };
    for (const auto& c : cases) EXPECT_EQ(chPlatformFromFacts(c.facts), c.expected);

    chSetPlatformForTesting(0);
    const int first = chQueryPlatform();
    EXPECT_EQ(first, kPlatformWindowsNT);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(chQueryPlatform(), first);
}

}  // namespace
