// The default terminal built in-process and reached as the server reaches it: through the core's
// channel layer, the device namespace and the kernel layer's devices, with the card driven by hand.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/channel/chChannel.h"
#include "platform/base/WinError.h"
#include "platform/device/Device.h"
#include "platform/registry/Registry.h"
#include "platform/sync/Sync.h"
#include "sim/cards/ScriptedCardFirmware.h"
#include "sim/kivsim/TerminalHost.h"
#include "sim/kivsim/tests/DefaultTerminal.h"
#include "sim/kivsim/tests/InProcessHost.h"
#include "sim/tests/TempDir.h"

namespace {

// Function numbers of the channel layer's ioctls. The first five go to the DCS channel and the
// three kNvr ones to the NVRAM channel. kWaitCode is the wait as a raw device code: 0x83000000 |
// (14 << 2), so 0x38 is kWaitInterrupt shifted left by two. Its two low bits are 0, where the
// method bits go.
constexpr int kSlotTable = 13;
constexpr int kRequestBuffer = 1;
constexpr int kReadWindow = 2;
constexpr int kWriteWindow = 3;
constexpr int kWaitInterrupt = 14;
constexpr int kNvrRead = 1;
constexpr int kNvrWrite = 2;
constexpr int kNvrInfo = 7;
constexpr uint32_t kWaitCode = 0x83000038;
// Size of the window image. Its last byte, index 2047, is the control byte, which the window tests
// check apart from the rest.
constexpr size_t kImage = 2048;
// Where the channel's NVRAM offsets land in the card's NVRAM. Offset 100 is read back at 0x800 +
// 100 = 2148.
constexpr uint32_t kPortNvramAddress = 0x800;

// Reads four bytes in native byte order through memcpy, so `offset` need not be aligned.
uint32_t word(const uint8_t* bytes, size_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

void putWord(uint8_t* bytes, size_t offset, uint32_t value) {
    std::memcpy(bytes + offset, &value, sizeof value);
}

// Bytes 8-11 of the window never travel, in either direction.
bool travels(size_t i) {
    // Excludes bytes 8-11 and the control byte. For example, i = 7 and i = 12 travel, while i = 10
    // and i = 2047 do not.
    return i < 8 || (i > 11 && i < kImage - 1);
}

class InProcessTerminal : public ::testing::Test {
  protected:
    // The registry store points at a file in the scratch directory. The description is the default
    // one with firmware "none", so it has no port lines. The scripted firmware is then put on card
    // 0 by hand, and the tests drive it with poll().
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        plat::regSetStorePath(dir_.file("registry.dat"));
        std::string error;
        const auto description =
            kivsim::parseTerminalDescription(kivsimtest::defaultTerminalText("none"), dir_.file(""), error);
        ASSERT_TRUE(description) << error;
        ASSERT_TRUE(host_.start(*description, false, error)) << error;
        firmware_ = std::make_shared<sim::ScriptedCardFirmware>();
        card().setFirmware(firmware_);
    }
    // The host, and with it its registered devices, goes before the registry store path is
    // cleared.
    void TearDown() override {
        host_.reset();
        plat::regSetStorePath({});
    }

    sim::SioCard& card() { return host_->machine().card(0); }
    void poll() { host_->machine().poll(); }

    // A failed open marks the test failed but still returns the null handle, so the test carries
    // on.
    plat::Handle open(const char* name) {
        plat::Handle h = plat::kNullHandle;
        EXPECT_EQ(chDevOpen(name, h), 0) << name;
        return h;
    }

    simtest::TempDir dir_;
    kivsimtest::InProcessHost host_;
    std::shared_ptr<sim::ScriptedCardFirmware> firmware_;
};

TEST_F(InProcessTerminal, ChannelLayerReadsTheSlotTable) {
    // The in-process host registers exactly these two kernel names. The channel layer opens them
    // under its own names (KIVDCS$, KIVDCS#, KIVNVR$).
    EXPECT_EQ(host_.names(), (std::vector<std::string>{"KIVDCS", "KIVNVRAM"}));
    const plat::Handle h = open("\\\\.\\KIVDCS$");
    // Three arrays of nine words each: adapters at bytes 0-35, types at 36-71 and statuses at
    // 72-107. Slot s sits at 4*s within each array.
    std::array<uint8_t, 108> table{};
    ASSERT_EQ(chDevIoctl(h, kSlotTable, table.data(), static_cast<int>(table.size()), 0), 0);
    for (unsigned slot = 0; slot < 9; ++slot) {
        SCOPED_TRACE(slot);
        const uint32_t adapter = word(table.data(), 4 * slot);
        const uint32_t type = word(table.data(), 36 + 4 * slot);
        const uint32_t status = word(table.data(), 72 + 4 * slot);
        if (slot == 0) {
            EXPECT_EQ(adapter, 0xF803u) << "the system board";
            EXPECT_EQ(type, 1u);
        } else if (slot == 1) {
            EXPECT_EQ(adapter, 0xFFE2u);
            EXPECT_EQ(type, 2u);
            EXPECT_EQ(status, 0x100u);
        } else {
            // OR-ing the three words checks that all of them are zero for slots 2-8.
            EXPECT_EQ(adapter | type | status, 0u);
        }
    }
    EXPECT_EQ(chDevClose(h), 0);
}

TEST_F(InProcessTerminal, ChannelLayerHandsTheWindowOverBothWays) {
    const plat::Handle h = open("\\\\.\\KIVDCS$");
    // The ioctl buffer is a slot word (1) followed by the whole 2048-byte image, which is filled
    // with i*7+3 truncated to a byte.
    std::vector<uint8_t> write(4 + kImage);
    putWord(write.data(), 0, 1);
    for (size_t i = 0; i < kImage; ++i) write[4 + i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(chDevIoctl(h, kWriteWindow, write.data(), static_cast<int>(write.size()), 0), 0);
    poll();
    // images() holds what the firmware has taken. After the one poll, the last entry is the image
    // just written.
    const std::vector<uint8_t> taken = firmware_->images().back();
    for (size_t i = 0; i < kImage - 1; ++i) {
        if (travels(i)) {
            ASSERT_EQ(taken[i], write[4 + i]) << i;
        }
    }

    // A reply of 2047 bytes fills the image up to, but not including, the control byte.
    std::vector<uint8_t> reply(kImage - 1);
    for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(0xFF - i);
    firmware_->queueReply(reply);
    std::array<uint8_t, 8> request{};
    putWord(request.data(), 0, 1);
    ASSERT_EQ(chDevIoctl(h, kRequestBuffer, request.data(), 8, 0), 0);
    poll();

    // The read buffer has an 8-byte head (slot in word 0) before the image. It is prefilled with
    // 0xEE, so bytes that do not travel must still read 0xEE afterwards.
    std::vector<uint8_t> read(8 + kImage, 0xEE);
    putWord(read.data(), 0, 1);
    ASSERT_EQ(chDevIoctl(h, kReadWindow, read.data(), static_cast<int>(read.size()), 0), 0);
    for (size_t i = 0; i < kImage - 1; ++i) {
        ASSERT_EQ(read[8 + i], travels(i) ? reply[i] : 0xEE) << i;
    }
    EXPECT_EQ(read[8 + kImage - 1] & 0x04, 0x04) << "the control byte, ready";
    EXPECT_EQ(chDevClose(h), 0);
}

TEST_F(InProcessTerminal, WaitOnTheOverlappedChannelPendsUntilTheCardInterrupts) {
    const plat::Handle h = open("\\\\.\\KIVDCS#");
    // The poll before the wait makes the card not ready, so the wait cannot complete at once.
    poll();  // the card takes the open's image and is not ready
    plat::Overlapped ov;
    ASSERT_EQ(plat::createEvent(nullptr, true, false, ov.event), 0u);
    // The token ties the wait to `ov`. It is unregistered only after the wait has ended.
    const uint32_t token = chRegisterOverlapped(&ov);
    std::array<uint8_t, 8> wait{};
    putWord(wait.data(), 0, 1);
    putWord(wait.data(), 4, token);
    // A pending wait returns 252 rather than 0 and writes back, in word 0, the handle of the
    // device the wait runs on. That handle is used with getOverlappedResult and for the raw second
    // request.
    ASSERT_EQ(chDevIoctl(h, kWaitInterrupt, wait.data(), 8, 0), 252);
    const plat::Handle device = word(wait.data(), 0);
    uint32_t bytes = 99;
    EXPECT_EQ(plat::getOverlappedResult(device, ov, bytes, false), plat::ERROR_IO_INCOMPLETE);

    // A second wait on the slot is refused at once while the first is kept.
    std::array<uint8_t, 8> second{};
    putWord(second.data(), 0, 1);
    putWord(second.data(), 4, token);
    plat::Overlapped own;
    // The raw device request uses a 4104-byte envelope: an 8-byte head whose word at offset 4 is
    // the status, then the data. The slot therefore goes at byte 8.
    std::vector<uint8_t> envelope(4104, 0);
    putWord(envelope.data(), 8, 1);
    ASSERT_EQ(
        plat::deviceIoControl(device, kWaitCode, envelope.data(), 4104, envelope.data(), 4104, &bytes, &own),
        0u);
    // The refusal shows only in the envelope's status word. The call itself returns 0.
    EXPECT_EQ(word(envelope.data(), 4), 0xC1FCu);

    firmware_->queueReply({0x42});
    poll();  // the card answers and raises its line; the driver's DPC completes the wait
    // Waits at most 10 s, so a wait that never completes fails the test instead of hanging it.
    ASSERT_EQ(plat::waitForSingleObject(ov.event, 10'000), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::getOverlappedResult(device, ov, bytes, false), 0u);
    EXPECT_EQ(bytes, 0u) << "a wait completed by the interrupt returns no bytes";
    chUnregisterOverlapped(token);
    EXPECT_EQ(chDevClose(h), 0);
    plat::closeHandle(ov.event);
}

TEST_F(InProcessTerminal, ClosingTheChannelCancelsItsPendingWait) {
    const plat::Handle h = open("\\\\.\\KIVDCS#");
    poll();
    plat::Overlapped ov;
    ASSERT_EQ(plat::createEvent(nullptr, true, false, ov.event), 0u);
    const uint32_t token = chRegisterOverlapped(&ov);
    std::array<uint8_t, 8> wait{};
    putWord(wait.data(), 0, 1);
    putWord(wait.data(), 4, token);
    ASSERT_EQ(chDevIoctl(h, kWaitInterrupt, wait.data(), 8, 0), 252);
    const plat::Handle device = word(wait.data(), 0);
    // Closing the channel ends its wait before chDevClose returns: the event is already signalled
    // when polled with a zero timeout.
    EXPECT_EQ(chDevClose(h), 0);
    EXPECT_EQ(plat::waitForSingleObject(ov.event, 0), plat::WAIT_OBJECT_0);
    uint32_t bytes = 0;
    EXPECT_EQ(plat::getOverlappedResult(device, ov, bytes, false), plat::ERROR_OPERATION_ABORTED);
    chUnregisterOverlapped(token);
    plat::closeHandle(ov.event);
}

TEST_F(InProcessTerminal, ChannelLayerReadsAndWritesTheBoardNvram) {
    const plat::Handle h = open("\\\\.\\KIVNVR$");
    // Word 0 is the slot. The answer's words at offsets 4 and 12 are checked.
    std::array<uint8_t, 52> info{};
    putWord(info.data(), 0, 1);
    ASSERT_EQ(chDevIoctl(h, kNvrInfo, info.data(), static_cast<int>(info.size()), 0), 0);
    EXPECT_EQ(word(info.data(), 4), 1u) << "system NVRAM";
    EXPECT_EQ(word(info.data(), 12), 30720u);

    // Layout: slot, offset (100), length (16), then 16 data bytes at 12-27, so the buffer is 12 +
    // 16 = 28 bytes.
    std::array<uint8_t, 28> write{};
    putWord(write.data(), 0, 1);
    putWord(write.data(), 4, 100);
    putWord(write.data(), 8, 16);
    for (uint8_t i = 0; i < 16; ++i) write[12 + i] = static_cast<uint8_t>(0xA0 + i);
    ASSERT_EQ(chDevIoctl(h, kNvrWrite, write.data(), static_cast<int>(write.size()), 0), 0);
    // The bytes are checked on the card's NVRAM itself, not only through the channel, to show
    // where the channel offset lands.
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(card().nvram()->read(kPortNvramAddress + 100 + i), 0xA0 + i);

    std::array<uint8_t, 28> read{};
    putWord(read.data(), 0, 1);
    putWord(read.data(), 4, 100);
    putWord(read.data(), 8, 16);
    ASSERT_EQ(chDevIoctl(h, kNvrRead, read.data(), static_cast<int>(read.size()), 0), 0);
    EXPECT_TRUE(std::equal(read.begin() + 12, read.end(), write.begin() + 12));
    EXPECT_EQ(chDevClose(h), 0);
}

TEST_F(InProcessTerminal, NamesThatGoEndTheirRequestsAsNotConnected) {
    plat::Handle file = plat::kNullHandle;
    // The kernel name is opened directly, overlapped, without the channel layer.
    ASSERT_EQ(plat::createFile("\\\\.\\KIVDCS", plat::GENERIC_READ | plat::GENERIC_WRITE,
                               plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, true, file),
              0u);
    plat::Overlapped ov;
    ASSERT_EQ(plat::createEvent(nullptr, true, false, ov.event), 0u);
    std::vector<uint8_t> envelope(4104, 0);
    putWord(envelope.data(), 8, 1);
    uint32_t bytes = 0;
    ASSERT_EQ(
        plat::deviceIoControl(file, kWaitCode, envelope.data(), 4104, envelope.data(), 4104, &bytes, &ov),
        plat::ERROR_IO_PENDING);

    // A request the kernel fails at the I/O level reads as the Windows error.
    EXPECT_EQ(plat::deviceIoControl(file, kWaitCode | 3, envelope.data(), 4104, envelope.data(), 4104, &bytes,
                                    nullptr),
              1u)
        << "not METHOD_BUFFERED: ERROR_INVALID_FUNCTION";

    // Only the names go; the host keeps running. The pending wait ends with
    // ERROR_DEVICE_NOT_CONNECTED, and getOverlappedResult is called with wait = true to block
    // until it does.
    host_.unregisterDevices();
    EXPECT_EQ(plat::getOverlappedResult(file, ov, bytes, true), plat::ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(
        plat::deviceIoControl(file, kWaitCode, envelope.data(), 4104, envelope.data(), 4104, &bytes, nullptr),
        plat::ERROR_DEVICE_NOT_CONNECTED);
    // Closing a handle whose device is gone still succeeds. A new open of the name, however, no
    // longer finds it.
    EXPECT_EQ(plat::closeHandle(file), 0u);
    plat::Handle again = plat::kNullHandle;
    EXPECT_EQ(plat::createFile("\\\\.\\KIVDCS", 0, 0, false, again), plat::ERROR_FILE_NOT_FOUND);
    plat::closeHandle(ov.event);
}

}  // namespace
