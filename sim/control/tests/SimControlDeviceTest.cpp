// The control device in this process: keys and cards reach the keyboard's readers, the keyboard's state
// comes back as the system set it, and requests no keyboard could carry out are refused.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "sim/control/SimControl.h"
#include "sim/control/SimControlDevice.h"
#include "sim/keyboard/PosKeyboard.h"
#include "sim/keyboard/tests/KeyboardTestSupport.h"

namespace {

using kbdtest::Envelope;
using kbdtest::keyboardCode;

// Raw bytes of a control record in memory order, as the request takes them.
template <class Record>
std::vector<uint8_t> bytesOf(const Record& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return {p, p + sizeof record};
}

// Zero-filled header with the keyboard in byte 0 and the length at its field's offset in host byte
// order, then the text; the length is passed apart from the text so a test can claim more than it
// sends, as 5 for ";12?".
std::vector<uint8_t> swipe(uint8_t keyboard, const std::string& text, uint16_t length) {
    std::vector<uint8_t> in(simctl::kSwipeHeaderSize, 0);
    in[0] = keyboard;
    std::memcpy(in.data() + offsetof(simctl::InjectSwipe, length), &length, sizeof length);
    in.insert(in.end(), text.begin(), text.end());
    return in;
}

class SimControlDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(keyboardName_.result(), 0u);
        ASSERT_EQ(controlName_.result(), 0u);
        control_ = kbdtest::openDevice(simctl::kControlDevice);
        // The keyboard is opened directly, to read its events and set its state as the system
        // would.
        keyboardFile_ = kbdtest::openDevice("KIVKBD");
    }
    void TearDown() override {
        plat::closeHandle(control_);
        plat::closeHandle(keyboardFile_);
    }

    uint32_t request(uint32_t code, const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
        return kbdtest::controlRequest(control_, code, in, out);
    }
    // The outcome of an injection, or the error as 100 + error.
    uint32_t inject(uint32_t code, const std::vector<uint8_t>& in) {
        // The result record is exactly one uint32_t, the value controlOutcome returns as the
        // outcome.
        static_assert(sizeof(simctl::InjectResult) == sizeof(uint32_t));
        return kbdtest::controlOutcome(control_, code, in);
    }

    // Keyboard 0 of the control device; declared before both backends, which take it when they are
    // built.
    std::shared_ptr<sim::PosKeyboard> planar_ = sim::PosKeyboard::create({});
    plat::ScopedDeviceBackend keyboardName_{"KIVKBD", planar_};
    plat::ScopedDeviceBackend controlName_{simctl::kControlDevice,
                                           std::make_shared<sim::SimControlDevice>(planar_, nullptr)};
    plat::Handle control_ = plat::kNullHandle;
    plat::Handle keyboardFile_ = plat::kNullHandle;
};

TEST_F(SimControlDeviceTest, KeysAndCardsReachTheReaderAndStateComesBack) {
    kbdtest::Read read(keyboardFile_);
    // The read must be pending before the key goes in, so the key is Delivered to it instead of
    // queued.
    ASSERT_EQ(read.started, plat::ERROR_IO_PENDING);
    EXPECT_EQ(inject(simctl::kInjectKey, bytesOf(simctl::InjectKey{0, 12, 2, 0})),
              static_cast<uint32_t>(simctl::Outcome::Delivered));
    EXPECT_EQ(read.result(), 0u);
    EXPECT_EQ(read.envelope.eventData(), (std::vector<uint8_t>{12, 2}));
    // No read waits now, so the card is Queued; it is the one queued event in the state below.
    EXPECT_EQ(inject(simctl::kInjectSwipe, swipe(0, ";1234=5678?", 11)),
              static_cast<uint32_t>(simctl::Outcome::Queued));

    // The state query below reads back what these three calls set: LEDs, one double-key pair, and
    // enabled 0.
    EXPECT_EQ(kbdtest::call(keyboardFile_, keyboardCode(kbd::kSetLeds), Envelope({3, 0, 0x09})).error, 0u);
    EXPECT_EQ(
        kbdtest::call(keyboardFile_, keyboardCode(kbd::kDefineDoubleKeys), Envelope({2, 0, 40, 41})).error,
        0u);
    EXPECT_EQ(kbdtest::call(keyboardFile_, keyboardCode(kbd::kEnableKeyboard), Envelope({4, 0, 0, 0})).error,
              0u);
    // After the enable call above the state shows enabled 0, so this key is Ignored and counted
    // once in ignored.
    EXPECT_EQ(inject(simctl::kInjectKey, bytesOf(simctl::InjectKey{0, 13, 0, 0})),
              static_cast<uint32_t>(simctl::Outcome::Ignored));

    std::vector<uint8_t> out(sizeof(simctl::KeyboardState));
    // Asks for keyboard 0; the reply must fill the whole state record before it is copied.
    ASSERT_EQ(request(simctl::kQueryKeyboard, bytesOf(simctl::KeyboardQuery{0, {}}), out), 0u);
    ASSERT_EQ(out.size(), sizeof(simctl::KeyboardState));
    simctl::KeyboardState state{};
    std::memcpy(&state, out.data(), sizeof state);
    EXPECT_EQ(state.leds, 0x09);
    EXPECT_EQ(state.click, 0);
    EXPECT_EQ(state.enabled, 0);
    EXPECT_EQ(state.doubleKeyPairs, 1);
    EXPECT_EQ(state.doubleKeys[0], 40);
    EXPECT_EQ(state.doubleKeys[1], 41);
    EXPECT_EQ(state.queued, 1u) << "the card";
    // The one read finished with the first key, so none waits.
    EXPECT_EQ(state.waitingReads, 0u);
    EXPECT_EQ(state.dropped, 0u);
    EXPECT_EQ(state.ignored, 1u);
}

TEST_F(SimControlDeviceTest, RequestsNoKeyboardCouldCarryOutAreRefused) {
    struct Case {
        const char* what;
        uint32_t code;
        std::vector<uint8_t> in;
        size_t outSize;
        uint32_t error;
    };
    constexpr size_t kResult = sizeof(simctl::InjectResult);
    // Most cases change one field of an accepted request: key 12 and shift 2 pass above while key
    // 0 and shift 4 fail, keyboard 2 is invalid while keyboard 1 is unconnected, and a card must
    // hold 1 to kMaxInputData bytes with a length that matches its text.
    const Case cases[] = {
        {"key 0", simctl::kInjectKey, bytesOf(simctl::InjectKey{0, 0, 0, 0}), kResult,
         plat::ERROR_INVALID_PARAMETER},
        {"shift 4", simctl::kInjectKey, bytesOf(simctl::InjectKey{0, 1, 4, 0}), kResult,
         plat::ERROR_INVALID_PARAMETER},
        {"reserved byte", simctl::kInjectKey, bytesOf(simctl::InjectKey{0, 1, 0, 1}), kResult,
         plat::ERROR_INVALID_PARAMETER},
        {"keyboard 2", simctl::kInjectKey, bytesOf(simctl::InjectKey{2, 1, 0, 0}), kResult,
         plat::ERROR_INVALID_PARAMETER},
        {"no USB keyboard", simctl::kInjectKey, bytesOf(simctl::InjectKey{1, 1, 0, 0}), kResult,
         plat::ERROR_DEVICE_NOT_CONNECTED},
        {"short key record", simctl::kInjectKey, {0, 1, 0}, kResult, plat::ERROR_INVALID_PARAMETER},
        {"no room for the result", simctl::kInjectKey, bytesOf(simctl::InjectKey{0, 1, 0, 0}), kResult - 1,
         plat::ERROR_INVALID_PARAMETER},
        {"empty card", simctl::kInjectSwipe, swipe(0, "", 0), kResult, plat::ERROR_INVALID_PARAMETER},
        {"card longer than an event", simctl::kInjectSwipe,
         swipe(0, std::string(kbd::kMaxInputData + 1, '1'), kbd::kMaxInputData + 1), kResult,
         plat::ERROR_INVALID_PARAMETER},
        {"text shorter than its length", simctl::kInjectSwipe, swipe(0, ";12?", 5), kResult,
         plat::ERROR_INVALID_PARAMETER},
        {"card on no USB keyboard", simctl::kInjectSwipe, swipe(1, ";12?", 4), kResult,
         plat::ERROR_DEVICE_NOT_CONNECTED},
        {"state of no USB keyboard", simctl::kQueryKeyboard, bytesOf(simctl::KeyboardQuery{1, {}}),
         sizeof(simctl::KeyboardState), plat::ERROR_DEVICE_NOT_CONNECTED},
        {"unknown request", plat::ctlCode(simctl::kDeviceType, 0x8FF, 0, 0), {0, 0, 0, 0}, kResult, 1},
    };
    for (const Case& c : cases) {
        // The output buffer is sized per case, so a result buffer one byte short is refused.
        std::vector<uint8_t> out(c.outSize);
        EXPECT_EQ(request(c.code, c.in, out), c.error) << c.what;
    }
    // Each test gets a fresh fixture, so queued 0 shows no refused key or card reached the
    // keyboard.
    EXPECT_EQ(planar_->state().queued, 0u) << "nothing reached the keyboard";
}

}  // namespace
