// The POS keyboard driver's device as the simulated terminal plays it ("\\.\KIVKBD" for the planar
// keyboard, "\\.\kivkbpos" for a USB one): a user-mode device of the device namespace that answers the
// keyboard requests of contracts/KeyboardRequests.h in the 4,104-byte envelope (the caller's bytes
// from offset 8, the driver's status word at 4), and the keyboard behind it, which tests and the
// control device (sim/control/SimControlDevice.h) press keys on and draw cards through.
//
// Requests (code 0xB4000 | n << 2, input and output each a whole envelope):
//   100  parameters from the description: status 0x0100, 16 bytes back
//   101, 102, 104, 107  recorded (double keys, LEDs, enabled, click): status 0x0100, 8 bytes back
//   108  a code update (also through the code-update driver's device "\\.\KIVCDUP"): the image kept
//   110  the code-update query: byte 2 of the reply 1 once the keyboard runs its current code
//   112, 113  the mouse on the keyboard port enabled and disabled
//   97   the oldest input event, or pending until there is one; 8 + 4 + its data bytes back
//   98   the number of events queued: 10 bytes back
// The same keyboard answers as the older platform's VxD ("\\.\vkd", "\\.\kivkbpos.vxd") through
// device(Name::Vxd): code 0x1000 | n, the caller's bytes without an envelope, a query's reply over them,
// and the byte count 256 for a request carried out; there request 111 holds or frees the keys.
//
// The description may make a request fail (ERROR_GEN_FAILURE, a VxD's count 0), an open fail, and
// requests complete later from the keyboard's own thread instead of inside the call.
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
#include "sim/keyboard/DeferredCompletions.h"
#include "sim/keyboard/KeyboardInputQueue.h"
#include "sim/keyboard/PosKeyboardDescription.h"

namespace sim {

class PosKeyboard : public plat::DeviceBackend, public std::enable_shared_from_this<PosKeyboard> {
    // Only create() makes a keyboard: its files hold it by shared_ptr.
    struct Made {
        explicit Made() = default;
    };

  public:
    // The names the keyboard's drivers answer under.
    enum class Name { Driver, CodeUpdate, Vxd };

    struct State {
        uint8_t leds = 0;
        uint8_t click = 0;
        bool enabled = true;
        std::vector<std::pair<uint8_t, uint8_t>> doubleKeys;
        size_t queued = 0;
        size_t waitingReads = 0;
        uint32_t dropped = 0;  // events lost to a full queue
        uint32_t ignored = 0;  // keys pressed while disabled
        bool mouseEnabled = true;
        bool keysHeld = false;       // a VxD told to hold the keys for a code update
        bool codeCurrent = false;    // the code-update query answers "complete"
        uint32_t codeUpdates = 0;    // code updates received
        std::vector<uint8_t> image;  // the last one: the file from its third byte on
        // The last 256 requests answered, by number (the reads and input queries left out).
        std::vector<uint16_t> requests;
    };

    static std::shared_ptr<PosKeyboard> create(const PosKeyboardDescription& description) {
        return std::make_shared<PosKeyboard>(Made{}, description);
    }
    PosKeyboard(Made, const PosKeyboardDescription& description) : description_(description) {}

    // The description's error when it says the device refuses to open.
    uint32_t open(const plat::DeviceOpen& request, std::unique_ptr<plat::DeviceFile>& file) override;
    // The backend of one of the keyboard's names (the keyboard itself for Name::Driver).
    std::shared_ptr<plat::DeviceBackend> device(Name name);
    uint32_t openAs(Name name, std::unique_ptr<plat::DeviceFile>& file);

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
    void vxdRequest(const std::shared_ptr<plat::DeviceRequest>& request);
    // The answer of a request other than a read: 0 or the error, and the reply's bytes written over the
    // caller's from `reply` (its length, which the caller's form may not have room for, in `replied`).
    uint32_t answer(uint32_t function, std::span<const uint8_t> data, std::span<uint8_t> reply,
                    uint32_t& replied);
    // The request's completion, now or from the keyboard's thread.
    void finish(const std::shared_ptr<plat::DeviceRequest>& request, uint32_t error, uint32_t information);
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
    bool mouseEnabled_ = true;
    bool keysHeld_ = false;
    bool codeCurrent_ = description_.codeCurrent;
    uint32_t pollsLeft_ = 0;  // "needs code" answers still due after an update
    uint32_t codeUpdates_ = 0;
    std::vector<uint8_t> image_;
    std::vector<uint16_t> requests_;
    // Last, so that it ends (and completes what waits) before the rest goes.
    DeferredCompletions deferred_;
};

}  // namespace sim
