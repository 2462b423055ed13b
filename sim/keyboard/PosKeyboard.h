// The POS keyboard driver's device as the simulated terminal plays it ("\\.\KIVKBD" for the planar
// keyboard, "\\.\kivkbpos" for a USB one): a user-mode device of the device namespace that answers the
// keyboard requests of contracts/KeyboardRequests.h in the 4,104-byte envelope (the caller's bytes
// from offset 8, the driver's status word at 4), and the keyboard behind it, which tests and the
// control device (sim/control/SimControlDevice.h) press keys on and draw cards through.
//
// Requests (code 0xB4000 | n << 2, input and output each a whole envelope):
//   100  parameters from the description: status 0x0100, 16 bytes back
//   101, 102, 104, 107  recorded (double keys, LEDs, enabled, click): status 0x0100, 8 bytes back
//   97   the oldest input event, or pending until there is one; 8 + 4 + its data bytes back
//   98   the number of events queued: 10 bytes back
// A code of another form or another request fails with ERROR_INVALID_FUNCTION, as a driver refuses a
// request it does not know; buffers shorter than the envelope, a length word other than the request's
// and a value out of its range fail with ERROR_INVALID_PARAMETER.
//
// The keyboard's state (LEDs, click, enabled, double keys, the input queue) is the device's, shared by
// all its files; a read waits on its file, and closing or cancelling the file ends it with
// ERROR_OPERATION_ABORTED. Reads take events in the order they were made, events come in the order they
// were sent. Every call may come from any thread; an event reaches a waiting read before the call that
// sent it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/device/DeviceBackend.h"
#include "sim/control/SimControl.h"
#include "sim/keyboard/KeyboardInputQueue.h"
#include "sim/keyboard/PosKeyboardDescription.h"

namespace sim {

class PosKeyboard : public plat::DeviceBackend, public std::enable_shared_from_this<PosKeyboard> {
    // Only create() makes a keyboard: its files hold it by shared_ptr.
    struct Made {
        explicit Made() = default;
    };

  public:
    struct State {
        uint8_t leds = 0;
        uint8_t click = 0;
        bool enabled = true;
        std::vector<std::pair<uint8_t, uint8_t>> doubleKeys;
        size_t queued = 0;
        size_t waitingReads = 0;
        uint32_t dropped = 0;  // events lost to a full queue
        uint32_t ignored = 0;  // keys pressed while disabled
    };

    static std::shared_ptr<PosKeyboard> create(const PosKeyboardDescription& description) {
        return std::make_shared<PosKeyboard>(Made{}, description);
    }
    PosKeyboard(Made, const PosKeyboardDescription& description) : description_(description) {}

    // ERROR_FILE_NOT_FOUND when the description says the device refuses to open.
    uint32_t open(const plat::DeviceOpen& request, std::unique_ptr<plat::DeviceFile>& file) override;

    // A key pressed: key number 1-255, shift state bit 0 shift, bit 1 alternate. Nothing for a key
    // or shift state out of range.
    std::optional<simctl::Outcome> pressKey(uint8_t key, uint8_t shift);
    // A card drawn through the reader: 1 to kbd::kMaxInputData bytes, else nothing.
    std::optional<simctl::Outcome> swipeCard(std::span<const uint8_t> text);

    State state() const;
    const PosKeyboardDescription& description() const { return description_; }

  private:
    class File;

    void request(const File& file, const std::shared_ptr<plat::DeviceRequest>& request);
    // The answer of a request other than a read: 0 or the error, and the bytes returned.
    uint32_t answer(uint32_t function, std::span<const uint8_t> data, std::span<uint8_t> out,
                    uint32_t& returned);
    void read(const File& file, const std::shared_ptr<plat::DeviceRequest>& request);
    void cancel(const std::shared_ptr<plat::DeviceRequest>& request);
    void closed(const File& file);
    // Hands an event to the oldest waiting read, else queues it. Lock held.
    simctl::Outcome deliver(InputEvent event);

    const PosKeyboardDescription description_;

    mutable std::mutex lock_;
    KeyboardInputQueue input_;
    uint8_t leds_ = 0;
    uint8_t click_ = 0;
    bool enabled_ = true;
    std::vector<std::pair<uint8_t, uint8_t>> doubleKeys_;
    uint32_t ignored_ = 0;
};

}  // namespace sim
