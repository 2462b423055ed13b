// The control device's hands on the serial cash drawer: each change and what it reports, the drawer's
// state record, and the records it refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/WinError.h"
#include "sim/control/SimControl.h"
#include "sim/control/SimControlDevice.h"
#include "sim/keyboard/tests/KeyboardTestSupport.h"

namespace {

using simctl::SerialDrawerAction;
using simctl::SerialDrawerChange;

// Outcomes of a set request as controlOutcome returns them; a refused request comes back as 100
// plus its error code, here invalid parameter.
constexpr uint32_t kDone = static_cast<uint32_t>(simctl::SerialDrawerOutcome::Done);
constexpr uint32_t kUnchanged = static_cast<uint32_t>(simctl::SerialDrawerOutcome::Unchanged);
constexpr uint32_t kRefused = 100 + plat::ERROR_INVALID_PARAMETER;

// The record's bytes in memory order, sizeof the struct long, which is the form the set request
// takes as its input.
std::vector<uint8_t> bytesOf(const SerialDrawerChange& change) {
    const auto* p = reinterpret_cast<const uint8_t*>(&change);
    return {p, p + sizeof change};
}

// Reserved bytes are zero and the delay defaults to 0. Drawers in a record count from 1 (0 and 3
// are refused below), while the state's drawer array counts from index 0.
SerialDrawerChange change(SerialDrawerAction action, uint8_t drawer = 0, uint32_t delayMs = 0) {
    return {static_cast<uint8_t>(action), drawer, {0, 0}, delayMs};
}

class SerialDrawerControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(drawer_->ok());
        // Port 4 comes back as the state's port.
        device_->setSerialDrawer(drawer_, 4);
        // The control device must be registered under its name before it can be opened.
        ASSERT_EQ(name_.result(), 0u);
        control_ = kbdtest::openDevice(simctl::kControlDevice);
        // The system's side of the line, as the serial-port component opens it.
        port_ = ::open(drawer_->devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(port_, 0);
    }
    void TearDown() override {
        plat::closeHandle(control_);
        ::close(port_);
    }

    uint32_t apply(const SerialDrawerChange& c) {
        return kbdtest::controlOutcome(control_, simctl::kSetSerialDrawer, bytesOf(c));
    }
    simctl::SerialDrawerState state() {
        std::vector<uint8_t> out(sizeof(simctl::SerialDrawerState));
        EXPECT_EQ(kbdtest::controlRequest(control_, simctl::kQuerySerialDrawer, {}, out), 0u);
        simctl::SerialDrawerState s{};
        // Copies no more than the reply holds, so a short reply leaves the rest of s zero instead
        // of reading past the buffer.
        std::memcpy(&s, out.data(), std::min(out.size(), sizeof s));
        return s;
    }
    // The next byte the drawer sent on the line (generous deadline), or -1.
    int lineByte() {
        pollfd p{port_, POLLIN, 0};
        uint8_t b = 0;
        // The && skips the read when poll times out or fails, so a missing answer gives -1 and a
        // failed expectation after at most 10 seconds rather than a hang.
        return ::poll(&p, 1, 10'000) == 1 && ::read(port_, &b, 1) == 1 ? b : -1;
    }
    void send(std::vector<uint8_t> bytes) {
        // An ASSERT here ends only this helper, not the test that called it.
        ASSERT_EQ(::write(port_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    std::shared_ptr<sim::PtyDrawer> drawer_ = std::make_shared<sim::PtyDrawer>();
    std::shared_ptr<sim::SimControlDevice> device_ =
        std::make_shared<sim::SimControlDevice>(nullptr, nullptr);
    // Members are built in declaration order, so drawer_ and device_ exist before name_ registers
    // device_ under the control device's name.
    plat::ScopedDeviceBackend name_{simctl::kControlDevice, device_};
    plat::Handle control_ = plat::kNullHandle;
    int port_ = -1;
};

TEST_F(SerialDrawerControlTest, HandsOnTheDrawerAndItsState) {
    send({0x1B, 0x06, 0x07});  // reporting on, open drawer 1
    // Three bytes in, two status bytes back, read in the order sent; bytesReceived below counts
    // all 3 bytes the system wrote.
    EXPECT_EQ(lineByte(), 0x14);
    EXPECT_EQ(lineByte(), 0x54);
    simctl::SerialDrawerState s = state();
    EXPECT_EQ(s.port, 4u);
    EXPECT_EQ(std::string(s.path), drawer_->devicePath());
    EXPECT_EQ(s.status, 0x54);
    // drawer[0] is drawer 1, present and opened by the bytes above; drawer 2 has no flags.
    EXPECT_EQ(s.drawer[0], simctl::kDrawerPresent | simctl::kDrawerOpen);
    EXPECT_EQ(s.drawer[1], 0);
    EXPECT_EQ(s.bytesReceived, 3u);

    // Each change, then the same once more; the status bytes it sends on the line.
    EXPECT_EQ(apply(change(SerialDrawerAction::Close, 1)), kDone);
    // A Done sends one status byte and an Unchanged sends none; otherwise the next lineByte would
    // read a stale byte instead of 0x1C.
    EXPECT_EQ(lineByte(), 0x14);
    EXPECT_EQ(apply(change(SerialDrawerAction::Close, 1)), kUnchanged);
    EXPECT_EQ(apply(change(SerialDrawerAction::Plug, 2)), kDone);
    EXPECT_EQ(lineByte(), 0x1C);
    EXPECT_EQ(apply(change(SerialDrawerAction::Plug, 2)), kUnchanged);
    EXPECT_EQ(apply(change(SerialDrawerAction::Unplug, 1)), kDone);
    EXPECT_EQ(lineByte(), 0x0C);
    // Drawer field 0: these actions take no drawer, and Mute with drawer 1 is refused in the next
    // test.
    EXPECT_EQ(apply(change(SerialDrawerAction::SetDelay, 0, 20)), kDone);
    EXPECT_EQ(apply(change(SerialDrawerAction::SetDelay, 0, 20)), kUnchanged);
    EXPECT_EQ(apply(change(SerialDrawerAction::Mute)), kDone);
    EXPECT_EQ(apply(change(SerialDrawerAction::Mute)), kUnchanged);
    s = state();
    EXPECT_EQ(s.muted, 1);
    EXPECT_EQ(s.delayMs, 20u);
    // The unplug cleared both flags of drawer 1; drawer 2 is present but closed.
    EXPECT_EQ(s.drawer[0], 0);
    EXPECT_EQ(s.drawer[1], simctl::kDrawerPresent);
    EXPECT_EQ(apply(change(SerialDrawerAction::Unmute)), kDone);
    // Once unmuted, the system's byte gets an answer again after the 20 ms delay, the same status
    // as after the unplug, since no drawer changed since then.
    send({0x06});
    EXPECT_EQ(lineByte(), 0x0C);
}

TEST_F(SerialDrawerControlTest, WrongRecordsAreRefused) {
    SerialDrawerChange reserved = change(SerialDrawerAction::Mute);
    // Mute with drawer 0 is accepted above, so only the reserved byte differs.
    reserved.reserved[1] = 1;
    // In order: drawers 0 and 3 outside 1 and 2, drawer 0 for Unplug, a drawer given to Mute, a
    // delay given to Close, a delay one over the limit, actions 0 and 7, and a reserved byte set.
    const SerialDrawerChange refused[] = {
        change(SerialDrawerAction::Close, 0),
        change(SerialDrawerAction::Close, 3),
        change(SerialDrawerAction::Unplug, 0),
        change(SerialDrawerAction::Mute, 1),
        change(SerialDrawerAction::Close, 1, 5),
        change(SerialDrawerAction::SetDelay, 0, simctl::kMaxSerialDrawerDelayMs + 1),
        change(static_cast<SerialDrawerAction>(0)),
        change(static_cast<SerialDrawerAction>(7)),
        reserved,
    };
    for (const SerialDrawerChange& c : refused)
        EXPECT_EQ(apply(c), kRefused) << int(c.action) << " " << int(c.drawer) << " " << c.delayMs;
    std::vector<uint8_t> shortIn = bytesOf(change(SerialDrawerAction::Mute));
    // One byte short of a whole record.
    shortIn.pop_back();
    EXPECT_EQ(kbdtest::controlOutcome(control_, simctl::kSetSerialDrawer, shortIn), kRefused);
    // A reply buffer one byte short fails the query itself, which returns the error rather than an
    // outcome.
    std::vector<uint8_t> shortOut(sizeof(simctl::SerialDrawerState) - 1);
    EXPECT_EQ(kbdtest::controlRequest(control_, simctl::kQuerySerialDrawer, {}, shortOut),
              plat::ERROR_INVALID_PARAMETER);
    // Two of the refused records were Mutes, so muted still 0 shows that a refusal changes
    // nothing.
    EXPECT_EQ(state().muted, 0) << "nothing refused took effect";
}

// A terminal without a serial drawer.
TEST(SerialDrawerControl, NoDrawerIsNotConnected) {
    plat::ScopedDeviceBackend name{simctl::kControlDevice,
                                   std::make_shared<sim::SimControlDevice>(nullptr, nullptr)};
    const plat::Handle control = kbdtest::openDevice(simctl::kControlDevice);
    std::vector<uint8_t> out(sizeof(simctl::SerialDrawerState));
    // With no drawer set, the query fails as not connected and the set request returns that error
    // as 100 plus it.
    EXPECT_EQ(kbdtest::controlRequest(control, simctl::kQuerySerialDrawer, {}, out),
              plat::ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(kbdtest::controlOutcome(control, simctl::kSetSerialDrawer,
                                      bytesOf(change(SerialDrawerAction::Close, 1))),
              100 + plat::ERROR_DEVICE_NOT_CONNECTED);
    plat::closeHandle(control);
}

}  // namespace
