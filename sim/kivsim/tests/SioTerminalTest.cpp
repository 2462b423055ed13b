// A terminal whose card runs the SIO firmware with devices on its link, reached through the core's
// channel layer and the communication driver as the adapter manager reaches it, on a manual clock.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/channel/chChannel.h"
#include "platform/device/Device.h"
#include "platform/registry/Registry.h"
#include "platform/sync/Sync.h"
#include "platform/testsupport/ManualClock.h"
#include "sim/kivsim/TerminalHost.h"
#include "sim/kivsim/tests/InProcessHost.h"
#include "sim/kivsim/tests/SioTestTerminal.h"
#include "sim/tests/TempDir.h"

namespace {

constexpr int kRequestBuffer = 1;
constexpr int kReadWindow = 2;
constexpr int kWriteWindow = 3;
constexpr int kWaitInterrupt = 14;
constexpr int kNotReady = 0xFC;  // the low byte of the driver's not-ready status
constexpr size_t kImage = 2048;
constexpr uint32_t kSlot = 1;
constexpr uint32_t kSelfTestMs = 100;
constexpr uint8_t kPollRate = 32;

const std::string kTerminal = kivsimtest::sioTerminal(
    "card1.sioSelfTestMs: 100\n"
    "card1.port11.addr20: echo\n"
    "card1.port11.addr35: recording\n"
    "card1.port11.addr35.script: silent\n");

const std::vector<uint8_t> kConfigFrames = {0x04, 0x00, 0x11, 0x60, 0x00, 0x7A, 0x03, 0x00, 0x40,
                                            0x04, 0x00, 0x22, 0x60, 0x00, 0x7A, 0x03, 0x00, 0x40};

void putWord(uint8_t* bytes, size_t offset, uint32_t value) {
    std::memcpy(bytes + offset, &value, sizeof value);
}

uint32_t word(const uint8_t* bytes, size_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

class SioTerminal : public ::testing::Test {
  protected:
    void start(bool poll) {
        ASSERT_TRUE(dir_.ok());
        plat::regSetStorePath(dir_.file("registry.dat"));
        std::string error;
        const auto description = kivsim::parseTerminalDescription(kTerminal, dir_.file(""), error);
        ASSERT_TRUE(description) << error;
        ASSERT_TRUE(host_.start(*description, poll, error)) << error;
        ASSERT_TRUE(host_->sioFirmware(0));
        // The interrupt of the card's answer to the driver's start-up image is served before the
        // test's first request (it clears the enable bit a later write sets).
        ASSERT_TRUE(host_->machine().interrupts().waitIdle(10'000));
        ASSERT_EQ(chDevOpen("\\\\.\\KIVDCS$", sync_), 0);
    }
    void TearDown() override {
        if (waitToken_ != 0) chUnregisterOverlapped(waitToken_);
        if (overlapped_ != plat::kNullHandle) {
            EXPECT_EQ(chDevClose(overlapped_), 0);
        }
        if (sync_ != plat::kNullHandle) {
            EXPECT_EQ(chDevClose(sync_), 0);
        }
        if (wait_.event != plat::kNullHandle) plat::closeHandle(wait_.event);
        host_.reset();
        plat::regSetStorePath({});
    }

    // The cards act on the clock now, and the interrupt service of what they raised has run. (The
    // driver's own accesses to the control byte reach the card at once.)
    void poll() {
        host_->machine().poll();
        ASSERT_TRUE(host_->machine().interrupts().waitIdle(10'000));
    }

    // An image as the adapter manager writes it: command bits and what `fill` adds.
    int write(uint8_t commands, const std::function<void(uint8_t*)>& fill = nullptr) {
        std::vector<uint8_t> buffer(4 + kImage, 0);
        putWord(buffer.data(), 0, kSlot);
        uint8_t* image = buffer.data() + 4;
        image[0] = commands;
        image[6] = 303 & 0xFF;
        image[7] = 303 >> 8;
        if (fill) fill(image);
        return chDevIoctl(sync_, kWriteWindow, buffer.data(), static_cast<int>(buffer.size()), 0);
    }
    int requestBuffer() {
        std::array<uint8_t, 8> buffer{};
        putWord(buffer.data(), 0, kSlot);
        return chDevIoctl(sync_, kRequestBuffer, buffer.data(), 8, 0);
    }
    // The window as the driver answers it; empty when the card is not ready.
    std::vector<uint8_t> read(int* result = nullptr) {
        std::vector<uint8_t> buffer(8 + kImage, 0);
        putWord(buffer.data(), 0, kSlot);
        const int r = chDevIoctl(sync_, kReadWindow, buffer.data(), static_cast<int>(buffer.size()), 0);
        if (result) *result = r;
        if (r != 0) return {};
        return {buffer.begin() + 8, buffer.end()};
    }

    // Both ports configured; the card takes the image and has nothing to say.
    void configurePorts() {
        ASSERT_EQ(write(0x10,
                        [](uint8_t* image) {
                            image[5] = 2;
                            std::copy(kConfigFrames.begin(), kConfigFrames.end(), image + 303);
                        }),
                  0);
        poll();
    }
    // One frame for a device, as the link layer queues it.
    int writeFrame(const sim::sio::LinkFrame& frame) {
        return write(0x10, [&](uint8_t* w) {
            w[5] = 1;
            uint8_t* e = w + 303;
            e[0] = static_cast<uint8_t>(frame.data.size() + 4);
            e[2] = frame.port;
            e[3] = 30;
            e[5] = frame.address;
            e[6] = frame.control;
            std::copy(frame.data.begin(), frame.data.end(), e + 7);
            e[7 + frame.data.size()] = static_cast<uint8_t>(frame.check);
            e[8 + frame.data.size()] = static_cast<uint8_t>(frame.check >> 8);
        });
    }
    // Polling mode, the poll rate and a list of addresses on port 0x11.
    void startPolling(const std::vector<uint8_t>& addresses) {
        ASSERT_EQ(write(0x20 | 0x40 | 0x08,
                        [&](uint8_t* image) {
                            image[1] = 0xA4;
                            image[2] = 235;
                            image[3] = 250;
                            image[4] = kPollRate;
                            for (size_t i = 0; i < addresses.size(); ++i) {
                                image[15 + 2 * i] = 0x11;
                                image[16 + 2 * i] = addresses[i];
                            }
                        }),
                  0);
    }

    // The slot service thread's pending wait for the card's interrupt, on the overlapped channel.
    void startWait() {
        if (overlapped_ == plat::kNullHandle) {
            ASSERT_EQ(chDevOpen("\\\\.\\KIVDCS#", overlapped_), 0);
            ASSERT_EQ(plat::createEvent(nullptr, true, false, wait_.event), 0u);
            waitToken_ = chRegisterOverlapped(&wait_);
        }
        ASSERT_EQ(plat::resetEvent(wait_.event), 0u);
        std::array<uint8_t, 8> buffer{};
        putWord(buffer.data(), 0, kSlot);
        putWord(buffer.data(), 4, waitToken_);
        ASSERT_EQ(chDevIoctl(overlapped_, kWaitInterrupt, buffer.data(), 8, 0), 252) << "pending";
        waitDevice_ = word(buffer.data(), 0);
    }
    // Whether the pending wait completed, looking for up to `patienceMs` of real time: the driver
    // completes it on its own thread, and the manual clock would never end a timed wait.
    bool waitCompleted(uint32_t patienceMs) {
        for (uint32_t waited = 0; plat::waitForSingleObject(wait_.event, 0) != plat::WAIT_OBJECT_0;
             ++waited) {
            if (waited >= patienceMs) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        uint32_t bytes = 99;
        return plat::getOverlappedResult(waitDevice_, wait_, bytes, false) == 0 && bytes == 0;
    }

    plat::ScopedManualClock clock_;
    simtest::TempDir dir_;
    kivsimtest::InProcessHost host_;
    plat::Handle sync_ = plat::kNullHandle;
    plat::Handle overlapped_ = plat::kNullHandle;
    plat::Overlapped wait_;
    uint32_t waitToken_ = 0;
    plat::Handle waitDevice_ = plat::kNullHandle;
};

// The manager's start: reset and self-test, then the EC level, each answered through the driver once
// the card's clock allows.
TEST_F(SioTerminal, ResetAndSelfTestAnswerOnTheClock) {
    start(false);
    ASSERT_EQ(write(0x80), 0);
    poll();
    ASSERT_EQ(requestBuffer(), 0);
    poll();
    int result = 0;
    EXPECT_TRUE(read(&result).empty());
    EXPECT_EQ(result, kNotReady) << "no answer while the self-test runs";

    (*clock_).advance(kSelfTestMs - 1);
    poll();
    EXPECT_TRUE(read().empty());
    (*clock_).advance(1);
    poll();
    std::vector<uint8_t> image = read();
    ASSERT_EQ(image.size(), kImage);
    EXPECT_EQ(image[12], 0x80) << "tests complete";
    EXPECT_EQ(host_->sioFirmware(0)->stats().selfTests, 1u);

    ASSERT_EQ(write(0x02), 0);
    ASSERT_EQ(requestBuffer(), 0);
    poll();
    image = read();
    ASSERT_EQ(image.size(), kImage);
    EXPECT_EQ(image[12], 0x02) << "EC level";
    EXPECT_EQ(image[305], sim::sio::SioFirmware::Settings{}.ecLevel);
}

// Left enabled and not asked, the card hands the window back when a poll pass finds news: the
// waiting request completes without a request from the host, and the next pass runs a poll period
// after the host handed the window over again.
TEST_F(SioTerminal, LostPollHandsTheWindowBackUnasked) {
    start(false);
    configurePorts();
    startWait();
    startPolling({0x35});  // the silent device; the card takes the image and polls at once
    poll();
    ASSERT_TRUE(waitCompleted(10'000)) << "completed by the card's interrupt";
    std::vector<uint8_t> image = read();
    ASSERT_EQ(image.size(), kImage);
    EXPECT_EQ(image[12], 0x08) << "messages";
    EXPECT_EQ(image[271] | image[272] << 8, 4);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 273, image.begin() + 277),
              (std::vector<uint8_t>{3, 0x13, 0x11, 0x35}))
        << "lost message for port 0x11, address 0x35";

    // An image without commands gives the window back; the next pass waits for the poll rate.
    ASSERT_EQ(write(0), 0);
    poll();
    startWait();
    (*clock_).advance(kPollRate - 1);
    poll();
    EXPECT_FALSE(waitCompleted(0));
    EXPECT_TRUE(read().empty());
    (*clock_).advance(1);
    poll();
    ASSERT_TRUE(waitCompleted(10'000));
    image = read();
    ASSERT_EQ(image.size(), kImage);
    EXPECT_EQ(image[12], 0x08);
    EXPECT_EQ(image[276], 0x35);
    EXPECT_EQ(host_->sioFirmware(0)->stats().lostPolls, 2u);
}

// A device that answers: its frame comes back unasked, and what the host sent it is recorded. The
// cards are serviced by the host's own thread here, and the clock stands still: a device with something
// to say is polled at once, not at the next pass.
TEST_F(SioTerminal, HostThreadHandsAnAnsweringDevicesFrameBack) {
    start(true);
    configurePorts();
    startWait();
    startPolling({0x20});  // the echoing device, connected from power-on
    ASSERT_TRUE(waitCompleted(10'000));
    std::vector<uint8_t> image = read();
    ASSERT_EQ(image.size(), kImage);
    EXPECT_EQ(image[12], 0x10) << "a frame";
    EXPECT_EQ(image[303] | image[304] << 8, 4) << "no data";
    EXPECT_EQ(image[305], 0x11);
    EXPECT_EQ(image[306], 0x20);
    EXPECT_EQ(image[307], 0x01) << "RR, N(R) 0";

    // An information frame for the device goes out as the card takes the image, and the echo is
    // back before the write returns.
    const std::vector<uint8_t> data = {'h', 'i'};
    ASSERT_EQ(writeFrame(sim::sio::LinkFrame::make(0x11, 0x20, 0x00, data)), 0);
    ASSERT_TRUE(host_->machine().interrupts().waitIdle(10'000));
    image = read();
    ASSERT_EQ(image.size(), kImage);
    EXPECT_EQ(image[12], 0x10);
    EXPECT_EQ(image[307], 0x20) << "I-frame N(S) 0 acknowledging the host's";
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 308, image.begin() + 310), data);
    const auto recording = host_->linkRecording(0, 0x11, 0x20);
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->messages(), std::vector<std::vector<uint8_t>>{data});
    EXPECT_FALSE(host_->linkRecording(0, 0x22, 0x20));

    // The host's acknowledgement is answered too.
    ASSERT_EQ(writeFrame(sim::sio::LinkFrame::make(0x11, 0x20, 0x21)), 0);
    ASSERT_TRUE(host_->machine().interrupts().waitIdle(10'000));
    image = read();
    ASSERT_EQ(image.size(), kImage);
    EXPECT_EQ(image[307], 0x21) << "RR, N(R) 1";

    // A message of the device's own (a key pressed) goes out once whoever queued it services the card.
    ASSERT_EQ(write(0), 0);
    ASSERT_TRUE(host_->machine().interrupts().waitIdle(10'000));
    startWait();
    EXPECT_FALSE(waitCompleted(0)) << "an idle device says nothing";
    host_->sioFirmware(0)->device(0x11, 0x20)->send(std::vector<uint8_t>{'k'});
    host_->machine().card(0).service();
    ASSERT_TRUE(waitCompleted(10'000));
    image = read();
    ASSERT_EQ(image.size(), kImage);
    EXPECT_EQ(image[307], 0x22) << "I-frame N(S) 1, N(R) 1";
    EXPECT_EQ(image[308], 'k');
    EXPECT_EQ(host_->sioFirmware(0)->stats().passes, 1u) << "all of it between two passes";
}

}  // namespace
