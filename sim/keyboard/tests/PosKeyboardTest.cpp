// The simulated keyboard driver in this process, reached through the device namespace as the channel
// layer reaches it: the parameters it answers, the settings it records or refuses, and its input side
// (reads that wait, the order of events, cancel on close, the bounded queue, the disabled keyboard).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/keyboard/PosKeyboard.h"
#include "sim/keyboard/tests/KeyboardTestSupport.h"

namespace {

using kbdtest::call;
using kbdtest::Envelope;
using kbdtest::keyboardCode;
using kbdtest::Read;
using simctl::Outcome;

// The name each test's keyboard is entered under and opened by.
const std::string kName = "KIVKBD";

// Every test starts with a fresh keyboard of the default description. A test can call start again
// to replace it with another description.
class PosKeyboardTest : public ::testing::Test {
  protected:
    void start(const sim::PosKeyboardDescription& description = {}) {
        // Releases the old name first so the new keyboard can be entered under the same name.
        names_.reset();
        keyboard_ = sim::PosKeyboard::create(description);
        names_ = std::make_unique<plat::ScopedDeviceBackend>(kName, keyboard_);
        ASSERT_EQ(names_->result(), 0u);
    }
    void SetUp() override { start(); }
    // Closes the handles still open before the name goes, which also ends any reads still waiting
    // on them.
    void TearDown() override {
        for (plat::Handle h : files_) plat::closeHandle(h);
        names_.reset();
    }

    // Remembers every handle for TearDown; close takes it off the list so it is not closed twice.
    plat::Handle open() {
        uint32_t error = 0;
        const plat::Handle h = kbdtest::openDevice(kName, &error);
        EXPECT_EQ(error, 0u);
        files_.push_back(h);
        return h;
    }
    void close(plat::Handle h) {
        EXPECT_EQ(plat::closeHandle(h), 0u);
        std::erase(files_, h);
    }
    // The queue query answers at once with 10 bytes, and its first data word is the number of
    // queued events.
    uint16_t queued(plat::Handle file) {
        const kbdtest::Reply r = call(file, keyboardCode(kbd::kQueryInput));
        EXPECT_EQ(r.error, 0u);
        EXPECT_EQ(r.bytes, 10u);
        return r.envelope.data16(0);
    }
    // The next event, read at once (it must be queued).
    Envelope readNow(plat::Handle file) {
        // A queued event completes the read before Read's constructor returns, so started is 0.
        // With nothing queued the read stays pending and the check fails.
        Read read(file);
        EXPECT_EQ(read.started, 0u) << "an event was queued";
        return read.envelope;
    }

    std::shared_ptr<sim::PosKeyboard> keyboard_;
    std::unique_ptr<plat::ScopedDeviceBackend> names_;
    std::vector<plat::Handle> files_;
};

TEST_F(PosKeyboardTest, ParametersAreTheDescriptionsOwn) {
    struct Case {
        sim::PosKeyboardDescription description;
        std::vector<uint8_t> reply;  // the first 8 bytes of the data
    };
    // Every field differs from the default, so a change to any field's place in the reply shows.
    sim::PosKeyboardDescription older;
    older.keyboardId = 0x88AB;
    older.variant = 0x0102;
    older.readerType = 0;
    older.ecLevel = 0x85;
    const Case cases[] = {
        {{}, {0xAB, 0x87, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00}},
        {older, {0xAB, 0x88, 0x02, 0x01, 0x00, 0x00, 0x85, 0x00}},
    };
    for (const Case& c : cases) {
        start(c.description);
        const plat::Handle file = open();
        Envelope request;
        // Filling the data area first shows that the device writes only its reply and leaves the
        // rest as the caller had it.
        std::memset(request.bytes.data() + 8, 0xEE, 64);  // whatever the caller left there
        const kbdtest::Reply r = call(file, keyboardCode(kbd::kQueryKeyboard), request);
        EXPECT_EQ(r.error, 0u);
        // The 16 bytes are the 8-byte envelope header and 8 bytes of data, which is why data byte
        // 8 stays 0xEE.
        EXPECT_EQ(r.bytes, 16u);
        EXPECT_EQ(r.envelope.status(), 0x0100u);
        EXPECT_EQ(std::vector<uint8_t>(r.envelope.bytes.begin() + 8, r.envelope.bytes.begin() + 16), c.reply);
        EXPECT_EQ(r.envelope.data8(8), 0xEE) << "nothing past the reply comes back";
        close(file);
    }
}

TEST_F(PosKeyboardTest, SettingsAreRecordedAndBadOnesChangeNothing) {
    struct Case {
        int request;
        std::vector<uint8_t> data;
        uint32_t error;
    };
    // Each refused case differs from an accepted one in one thing: an LED value of 16, a wrong
    // leading word for the LEDs, a click of 3, an odd count of double-key bytes, an oversized
    // double-key length, or an enable flag of 2. Requests 99 and 109 are not keyboard requests and
    // fail with error 1.
    const Case cases[] = {
        {kbd::kSetLeds, {3, 0, 0x05}, 0},
        {kbd::kSetLeds, {3, 0, 16}, plat::ERROR_INVALID_PARAMETER},
        {kbd::kSetLeds, {4, 0, 0x01}, plat::ERROR_INVALID_PARAMETER},
        {kbd::kSetKeyClick, {3, 0, 2}, 0},
        {kbd::kSetKeyClick, {3, 0, 3}, plat::ERROR_INVALID_PARAMETER},
        {kbd::kDefineDoubleKeys, {4, 0, 10, 11, 20, 21}, 0},
        {kbd::kDefineDoubleKeys, {3, 0, 1, 2, 3}, plat::ERROR_INVALID_PARAMETER},
        {kbd::kDefineDoubleKeys, {122, 0}, plat::ERROR_INVALID_PARAMETER},
        {kbd::kEnableKeyboard, {4, 0, 0, 0}, 0},
        {kbd::kEnableKeyboard, {4, 0, 2, 0}, plat::ERROR_INVALID_PARAMETER},
        {99, {}, 1},
        {109, {}, 1},
    };
    // All cases share one handle, so the state checked afterwards sums up every accepted setting.
    const plat::Handle file = open();
    for (const Case& c : cases) {
        const kbdtest::Reply r = call(file, keyboardCode(c.request), Envelope(c.data));
        EXPECT_EQ(r.error, c.error) << c.request;
        // An accepted setting returns only the 8-byte header, and a refused one returns no bytes.
        if (c.error == 0) {
            EXPECT_EQ(r.bytes, 8u) << c.request;
            EXPECT_EQ(r.envelope.status(), 0x0100u) << c.request;
        } else {
            EXPECT_EQ(r.bytes, 0u) << c.request;
        }
    }
    // Only accepted settings count. The LEDs stay 0x05 after the value 16 and the bad leading word
    // are refused, and enabled is false from the flag 0.
    const sim::PosKeyboard::State s = keyboard_->state();
    EXPECT_EQ(s.leds, 0x05);
    EXPECT_EQ(s.click, 2);
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.doubleKeys, (std::vector<std::pair<uint8_t, uint8_t>>{{10, 11}, {20, 21}}));

    // A zero length is accepted and clears the two pairs defined above.
    EXPECT_EQ(call(file, keyboardCode(kbd::kDefineDoubleKeys), Envelope({0, 0})).error, 0u);
    EXPECT_TRUE(keyboard_->state().doubleKeys.empty()) << "no pairs, length 0";

    // Not a keyboard request at all, or not in an envelope.
    EXPECT_EQ(call(file, 0x83000000u | kbd::kQueryKeyboard << 2).error, 1u);
    EXPECT_EQ(call(file, keyboardCode(kbd::kQueryKeyboard) | 3).error, 1u) << "not buffered";
    // A buffer one byte short of the envelope is refused with invalid-parameter.
    std::vector<uint8_t> shortBuffer(kbdtest::kEnvelopeSize - 1);
    uint32_t bytes = 0;
    EXPECT_EQ(plat::deviceIoControl(file, keyboardCode(kbd::kQueryKeyboard), shortBuffer.data(),
                                    static_cast<uint32_t>(shortBuffer.size()), shortBuffer.data(),
                                    static_cast<uint32_t>(shortBuffer.size()), &bytes, nullptr),
              plat::ERROR_INVALID_PARAMETER);
}

TEST_F(PosKeyboardTest, ReadWaitsForInputThenEventsComeInOrder) {
    const plat::Handle file = open();
    {
        // With nothing queued the read stays pending, and asking for its result reports it as
        // incomplete.
        Read read(file);
        ASSERT_EQ(read.started, plat::ERROR_IO_PENDING);
        EXPECT_EQ(read.result(), plat::ERROR_IO_INCOMPLETE);
        EXPECT_EQ(queued(file), 0u) << "the query does not wait";
        // A key that finds a read waiting goes straight to it, so pressKey reports Delivered
        // rather than Queued.
        EXPECT_EQ(keyboard_->pressKey(12, 1), Outcome::Delivered);
        // Answered before the key's call returned: no thread had to pass it on.
        EXPECT_TRUE(read.ended());
        uint32_t bytes = 0;
        EXPECT_EQ(read.result(&bytes), 0u);
        // The 14 bytes are the 8-byte header, the kind and length words, and the two event bytes,
        // key and shift.
        EXPECT_EQ(bytes, 14u);
        EXPECT_EQ(read.envelope.status(), 0x0100u);
        EXPECT_EQ(read.envelope.eventKind(), kbd::InputKind::Key);
        EXPECT_EQ(read.envelope.eventData(), (std::vector<uint8_t>{12, 1}));
    }

    const std::string track = ";1234=5678?";
    const std::vector<uint8_t> card(track.begin(), track.end());
    // With no read waiting, each event is queued, and later reads take them oldest first whatever
    // their kind.
    EXPECT_EQ(keyboard_->pressKey(1, 0), Outcome::Queued);
    EXPECT_EQ(keyboard_->swipeCard(card), Outcome::Queued);
    EXPECT_EQ(keyboard_->pressKey(255, 3), Outcome::Queued);
    EXPECT_EQ(queued(file), 3u);
    EXPECT_EQ(readNow(file).eventData(), (std::vector<uint8_t>{1, 0}));
    const Envelope swipe = readNow(file);
    EXPECT_EQ(swipe.eventKind(), kbd::InputKind::CardSwipe);
    EXPECT_EQ(swipe.eventData(), card);
    EXPECT_EQ(readNow(file).eventData(), (std::vector<uint8_t>{255, 3}));
    EXPECT_EQ(queued(file), 0u);

    // Reads waiting on two files take events in the order they were made.
    const plat::Handle other = open();
    // Waiting reads are served in the order they started, whatever their file; the read on other
    // started first, so it gets key 7.
    Read first(other);
    Read second(file);
    ASSERT_EQ(first.started, plat::ERROR_IO_PENDING);
    ASSERT_EQ(second.started, plat::ERROR_IO_PENDING);
    EXPECT_EQ(keyboard_->state().waitingReads, 2u);
    EXPECT_EQ(keyboard_->pressKey(7, 0), Outcome::Delivered);
    EXPECT_EQ(keyboard_->pressKey(8, 0), Outcome::Delivered);
    EXPECT_EQ(first.envelope.eventData(), (std::vector<uint8_t>{7, 0}));
    EXPECT_EQ(second.envelope.eventData(), (std::vector<uint8_t>{8, 0}));

    // Keys and cards out of what a keyboard can send are not sent.
    EXPECT_FALSE(keyboard_->pressKey(0, 0));
    EXPECT_FALSE(keyboard_->pressKey(1, 4));
    EXPECT_FALSE(keyboard_->swipeCard({}));
    EXPECT_FALSE(keyboard_->swipeCard(std::vector<uint8_t>(kbd::kMaxInputData + 1, '1')));
    EXPECT_EQ(keyboard_->swipeCard(std::vector<uint8_t>(kbd::kMaxInputData, '1')), Outcome::Queued);
    EXPECT_EQ(readNow(file).eventData().size(), kbd::kMaxInputData);
}

TEST_F(PosKeyboardTest, ClosingOrCancellingEndsOnlyThatFilesReads) {
    const plat::Handle closing = open();
    const plat::Handle cancelling = open();
    const plat::Handle staying = open();
    Read closed(closing);
    Read cancelled(cancelling);
    Read waiting(staying);
    ASSERT_EQ(keyboard_->state().waitingReads, 3u);

    // Closing a handle aborts its reads with ERROR_OPERATION_ABORTED, and cancelIo does the same
    // without closing. The read on the third file is untouched and takes the next key.
    close(closing);
    EXPECT_TRUE(closed.ended());
    EXPECT_EQ(closed.result(), plat::ERROR_OPERATION_ABORTED);
    EXPECT_EQ(plat::cancelIo(cancelling), 0u);
    EXPECT_TRUE(cancelled.ended());
    EXPECT_EQ(cancelled.result(), plat::ERROR_OPERATION_ABORTED);
    EXPECT_EQ(keyboard_->state().waitingReads, 1u);

    EXPECT_EQ(keyboard_->pressKey(30, 0), Outcome::Delivered);
    EXPECT_EQ(waiting.result(), 0u);
    EXPECT_EQ(waiting.envelope.eventData(), (std::vector<uint8_t>{30, 0}));
    EXPECT_EQ(keyboard_->pressKey(31, 0), Outcome::Queued) << "no read is left waiting";
}

TEST_F(PosKeyboardTest, FullQueueKeepsTheNewestAndCountsWhatItDrops) {
    // Pressing more keys than the queue holds drops the oldest event each time, and each press
    // past capacity reports QueuedDropped.
    constexpr int kSent = 300;
    const size_t capacity = sim::KeyboardInputQueue::kCapacity;
    for (int i = 0; i < kSent; ++i) {
        // The key runs from 1 to 255 and the shift counts the wraps, so every press is distinct;
        // press 255 is key 1 with shift 1.
        const auto key = static_cast<uint8_t>(i % 255 + 1);
        const auto shift = static_cast<uint8_t>(i / 255);
        EXPECT_EQ(keyboard_->pressKey(key, shift),
                  static_cast<size_t>(i) < capacity ? Outcome::Queued : Outcome::QueuedDropped)
            << i;
    }
    const plat::Handle file = open();
    EXPECT_EQ(queued(file), capacity);
    EXPECT_EQ(keyboard_->state().dropped, kSent - capacity);
    // Only the newest kCapacity events are kept, so the first read returns press kSent −
    // kCapacity. If kCapacity were 200, that would be press 100, which is key 101 with shift 0.
    const int oldestKept = kSent - static_cast<int>(capacity);
    EXPECT_EQ(readNow(file).eventData(), (std::vector<uint8_t>{static_cast<uint8_t>(oldestKept % 255 + 1),
                                                               static_cast<uint8_t>(oldestKept / 255)}));
}

TEST_F(PosKeyboardTest, DisabledKeyboardIgnoresKeysButNotCards) {
    const plat::Handle file = open();
    EXPECT_EQ(call(file, keyboardCode(kbd::kEnableKeyboard), Envelope({4, 0, 0, 0})).error, 0u);
    Read read(file);
    ASSERT_EQ(read.started, plat::ERROR_IO_PENDING);
    // A disabled keyboard reports Ignored for a key, counts it in ignored, and leaves the waiting
    // read pending; a card still goes to that read.
    EXPECT_EQ(keyboard_->pressKey(5, 0), Outcome::Ignored);
    EXPECT_FALSE(read.ended());
    const std::vector<uint8_t> card = {'%', 'B', '?'};
    EXPECT_EQ(keyboard_->swipeCard(card), Outcome::Delivered);
    EXPECT_EQ(read.envelope.eventData(), card);
    EXPECT_EQ(keyboard_->state().ignored, 1u);

    // The enable flag 1 makes keys queue again.
    EXPECT_EQ(call(file, keyboardCode(kbd::kEnableKeyboard), Envelope({4, 0, 1, 0})).error, 0u);
    EXPECT_EQ(keyboard_->pressKey(5, 0), Outcome::Queued);
    EXPECT_EQ(queued(file), 1u);
}

// openFails makes the name refuse every open with file-not-found, as the host test expects for a
// failing planar keyboard.
TEST_F(PosKeyboardTest, DeviceThatRefusesToOpen) {
    sim::PosKeyboardDescription refusing;
    refusing.openFails = true;
    start(refusing);
    uint32_t error = 0;
    EXPECT_EQ(kbdtest::openDevice(kName, &error), plat::kNullHandle);
    EXPECT_EQ(error, plat::ERROR_FILE_NOT_FOUND);
}

// The keyboard set-up utility's side: the code update through the code-update driver's name, the
// "needs code" answer until the polls after it are spent, and the VxD form of the same keyboard.
TEST_F(PosKeyboardTest, CodeUpdateAndTheNeedsCodeAnswer) {
    // codeCurrent false makes the query report that code is needed. codeUpdatePolls 2 keeps that
    // answer for two queries after an update, and the third query reports done.
    start({.codeCurrent = false, .codeUpdatePolls = 2});
    // The code-update form is a second device over the same keyboard, so an update through KIVCDUP
    // changes the state the KIVKBD queries read.
    plat::ScopedDeviceBackend codeUpdate("KIVCDUP", keyboard_->device(sim::PosKeyboard::Name::CodeUpdate));
    const plat::Handle file = open();
    uint32_t error = 0;
    const plat::Handle cdup = kbdtest::openDevice("KIVCDUP", &error);
    ASSERT_EQ(error, 0u);
    files_.push_back(cdup);
    // Byte 2 of the query's data is 1 once the code is current and 0 while code is needed.
    auto done = [&] { return call(file, keyboardCode(kbd::kQueryCodeUpdate)).envelope.data8(2); };
    EXPECT_EQ(done(), 0) << "needs code";
    EXPECT_EQ(done(), 0) << "still, as no update came";
    EXPECT_EQ(call(cdup, keyboardCode(kbd::kQueryKeyboard)).error, 1u)
        << "the code-update driver takes updates only";
    // The leading word 3 counts the code bytes that follow, so 0xEE is not stored; the image is
    // that word followed by its three bytes.
    const kbdtest::Reply r = call(cdup, keyboardCode(kbd::kCodeUpdate), Envelope({3, 0, 7, 8, 9, 0xEE}));
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.envelope.status(), 0x0100u);
    EXPECT_EQ(done(), 0);
    EXPECT_EQ(done(), 0);
    EXPECT_EQ(done(), 1) << "complete once the polls after the update are spent";
    const sim::PosKeyboard::State s = keyboard_->state();
    EXPECT_EQ(s.codeUpdates, 1u);
    EXPECT_EQ(s.image, (std::vector<uint8_t>{3, 0, 7, 8, 9}));
    EXPECT_TRUE(s.codeCurrent);
}

TEST_F(PosKeyboardTest, VxdFormAnswersInItsCount) {
    plat::ScopedDeviceBackend vxd("vkd", keyboard_->device(sim::PosKeyboard::Name::Vxd));
    // The VxD form opens with no access or share flags. It answers in the returned count: 256 for
    // a request it takes, 0 for one it refuses.
    plat::Handle file = plat::kNullHandle;
    ASSERT_EQ(plat::createFile("\\\\.\\vkd", 0, 0, false, file), 0u);
    files_.push_back(file);
    auto send = [&](uint32_t code, std::vector<uint8_t>& buffer) {
        uint32_t count = 0;
        plat::deviceIoControl(file, code, buffer.data(), static_cast<uint32_t>(buffer.size()), buffer.data(),
                              static_cast<uint32_t>(buffer.size()), &count, nullptr);
        return count;
    };
    std::vector<uint8_t> query(8, 0);
    // The query writes the same parameters as the envelope form, here straight into the start of
    // the buffer.
    EXPECT_EQ(send(0x1064, query), 256u);
    EXPECT_EQ(query, (std::vector<uint8_t>{0xAB, 0x87, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00}));
    std::vector<uint8_t> disable = {4, 0, 0, 0};
    EXPECT_EQ(send(0x1068, disable), 256u);
    // The word at offset 2 points to offset 6, where the code's length word and bytes start; those
    // five bytes become the image.
    std::vector<uint8_t> update = {5, 0, 6, 0, 0, 0, 3, 0, 1, 2, 3};
    EXPECT_EQ(send(0x106C, update), 256u);
    std::vector<uint8_t> nowhere = {5, 0, 60, 0, 0, 0, 3, 0, 1, 2, 3};
    EXPECT_EQ(send(0x106C, nowhere), 0u) << "the code's bytes must lie in the buffer";
    std::vector<uint8_t> shortPairs = {4, 0};
    EXPECT_EQ(send(0x1065, shortPairs), 256u) << "a length beyond the buffer reads nothing past it";
    std::vector<uint8_t> unknown = {4, 0, 0, 0};
    // Request 104 is not one the VxD form takes, so it counts 0 and changes nothing.
    EXPECT_EQ(send(kbd::requestCode(104), unknown), 0u);
    const sim::PosKeyboard::State s = keyboard_->state();
    // Only the disable and the first update took effect; the refused update left the image as it
    // was.
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.image, (std::vector<uint8_t>{3, 0, 1, 2, 3}));
}

TEST_F(PosKeyboardTest, FailuresPerRequestAndPerNameAndLateAnswers) {
    // openError sets the error that a refused open reports, used here for the code-update name.
    // Listing request 102 makes kSetLeds fail with ERROR_GEN_FAILURE. completePending lets an
    // overlapped request finish after the call that started it.
    start({.openError = 50, .codeUpdateOpenFails = true, .failingRequests = {102}, .completePending = true});
    plat::ScopedDeviceBackend codeUpdate("KIVCDUP", keyboard_->device(sim::PosKeyboard::Name::CodeUpdate));
    uint32_t error = 0;
    EXPECT_EQ(kbdtest::openDevice("KIVCDUP", &error), plat::kNullHandle);
    EXPECT_EQ(error, 50u);
    const plat::Handle file = open();
    EXPECT_EQ(call(file, keyboardCode(kbd::kSetLeds), Envelope({3, 0, 1})).error, plat::ERROR_GEN_FAILURE);

    Envelope click({3, 0, 1});
    plat::Overlapped ov;
    ASSERT_EQ(plat::createEvent(nullptr, true, false, ov.event), 0u);
    uint32_t bytes = 0;
    const uint32_t started = plat::deviceIoControl(file, keyboardCode(kbd::kSetKeyClick), click.bytes.data(),
                                                   4104, click.bytes.data(), 4104, &bytes, &ov);
    // The request may finish at once or stay pending, and the waiting getOverlappedResult covers
    // both.
    EXPECT_TRUE(started == plat::ERROR_IO_PENDING || started == 0u);
    EXPECT_EQ(plat::getOverlappedResult(file, ov, bytes, true), 0u);
    EXPECT_EQ(bytes, 8u);
    plat::closeHandle(ov.event);
    // The click completed late but was still recorded, while the failed LED request left the LEDs
    // at 0.
    EXPECT_EQ(keyboard_->state().click, 1);
    EXPECT_EQ(keyboard_->state().leds, 0);
}

}  // namespace
