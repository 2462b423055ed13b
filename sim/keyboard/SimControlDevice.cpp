/*
 * Injects key presses and card swipes into the planar or USB simulated keyboard, and reports a
 * keyboard's recorded state. open hands out a File that holds its own references to both
 * keyboards. Each ioctl on the File runs answer synchronously and completes the request with an
 * error code and the number of output bytes written. answer checks the fixed-layout input,
 * resolves the keyboard through find, and then either forwards to PosKeyboard or packs its State
 * into a KeyboardState record. A failed check returns before the keyboard is touched, and returned
 * stays zero.
 */
#include "sim/keyboard/SimControlDevice.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/base/WinError.h"
#include "platform/nt/StatusErrorTable.h"

namespace sim {

namespace {

// Copies the record out of the caller's bytes with memcpy, so the input needs no alignment. Input
// shorter than the record fails and leaves record untouched; longer input is accepted and its
// extra bytes are ignored.
template <class Record>
bool loadRecord(std::span<const uint8_t> input, Record& record) {
    if (input.size() < sizeof record) return false;
    std::memcpy(&record, input.data(), sizeof record);
    return true;
}

// Does not check the output size itself, so each caller first makes sure output holds the record.
// The size returned becomes the byte count the request reports.
template <class Record>
uint32_t storeRecord(std::span<uint8_t> output, const Record& record) {
    std::memcpy(output.data(), &record, sizeof record);
    return sizeof record;
}

// Starts from a zeroed record, so double-key slots past the copied pairs read back as zero.
simctl::KeyboardState stateRecord(const PosKeyboard::State& state) {
    simctl::KeyboardState record{};
    record.leds = state.leds;
    record.click = state.click;
    record.enabled = state.enabled ? 1 : 0;
    // Only the first kMaxDoubleKeyPairs pairs fit and any further pairs are left out. The count
    // reports the pairs actually copied.
    const size_t pairs = std::min(state.doubleKeys.size(), simctl::kMaxDoubleKeyPairs);
    record.doubleKeyPairs = static_cast<uint8_t>(pairs);
    record.queued = static_cast<uint16_t>(state.queued);
    // Saturates at 0xFFFF instead of wrapping in the 16-bit field; for example, 70000 waiting
    // reads report 65535.
    record.waitingReads = static_cast<uint16_t>(std::min<size_t>(state.waitingReads, 0xFFFF));
    record.dropped = state.dropped;
    record.ignored = state.ignored;
    // Each pair takes two consecutive bytes: pair i puts its first key at 2i and its second at
    // 2i+1.
    for (size_t i = 0; i < pairs; ++i) {
        record.doubleKeys[2 * i] = state.doubleKeys[i].first;
        record.doubleKeys[2 * i + 1] = state.doubleKeys[i].second;
    }
    return record;
}

}  // namespace

// A per-open handle that copies the device's keyboard pointers, so the keyboards stay alive while
// any file is open.
class SimControlDevice::File : public plat::DeviceFile {
  public:
    explicit File(const SimControlDevice& device) : planar_(device.planar_), usb_(device.usb_) {}

    // The request completes before ioctl returns, and a refused request completes with returned
    // still 0.
    void ioctl(std::shared_ptr<plat::DeviceRequest> request) override {
        uint32_t returned = 0;
        const uint32_t error = answer(request->code(), request->input(), request->output(), returned);
        request->complete(error, returned);
    }

  private:
    uint32_t answer(uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output,
                    uint32_t& returned) const {
        switch (code) {
            case simctl::kInjectKey: {
                simctl::InjectKey key{};
                // The reserved field must be zero, and the output must have room for the result
                // before any key is pressed.
                if (!loadRecord(input, key) || key.reserved != 0 ||
                    output.size() < sizeof(simctl::InjectResult))
                    return plat::ERROR_INVALID_PARAMETER;
                PosKeyboard* keyboard = nullptr;
                // find fails for a keyboard number that is neither Planar nor Usb, and for a
                // keyboard that was not supplied.
                if (const uint32_t error = find(key.keyboard, keyboard)) return error;
                const auto outcome = keyboard->pressKey(key.key, key.shift);
                // An empty outcome means the keyboard refused the key or shift value; that is
                // reported as a parameter error.
                if (!outcome) return plat::ERROR_INVALID_PARAMETER;
                returned = storeRecord(output, simctl::InjectResult{static_cast<uint32_t>(*outcome)});
                return 0;
            }
            case simctl::kInjectSwipe: {
                // The swipe is a header followed by a track of variable length, so it is parsed by
                // hand rather than with loadRecord. Byte 0 names the keyboard, byte 1 must be
                // zero, and a 16-bit length sits at the header's length offset.
                if (input.size() < simctl::kSwipeHeaderSize || output.size() < sizeof(simctl::InjectResult))
                    return plat::ERROR_INVALID_PARAMETER;
                const uint8_t which = input[0];
                uint16_t length = 0;
                std::memcpy(&length, input.data() + offsetof(simctl::InjectSwipe, length), sizeof length);
                // The declared track must lie inside what was sent; a length of 10 needs at least
                // kSwipeHeaderSize + 10 input bytes.
                if (input[1] != 0 || input.size() < simctl::kSwipeHeaderSize + length)
                    return plat::ERROR_INVALID_PARAMETER;
                PosKeyboard* keyboard = nullptr;
                if (const uint32_t error = find(which, keyboard)) return error;
                // Only the declared length is passed on, so any bytes after the track are ignored.
                const auto outcome = keyboard->swipeCard(input.subspan(simctl::kSwipeHeaderSize, length));
                if (!outcome) return plat::ERROR_INVALID_PARAMETER;
                returned = storeRecord(output, simctl::InjectResult{static_cast<uint32_t>(*outcome)});
                return 0;
            }
            case simctl::kQueryKeyboard: {
                simctl::KeyboardQuery query{};
                if (!loadRecord(input, query) || output.size() < sizeof(simctl::KeyboardState))
                    return plat::ERROR_INVALID_PARAMETER;
                PosKeyboard* keyboard = nullptr;
                if (const uint32_t error = find(query.keyboard, keyboard)) return error;
                returned = storeRecord(output, stateRecord(keyboard->state()));
                return 0;
            }
            default:
                // An unknown code is answered with invalid-function, which sets it apart from a
                // malformed request of a known code.
                return nt::kErrorInvalidFunction;
        }
    }

    // Sets keyboard only for a known number; a known but missing keyboard yields
    // ERROR_DEVICE_NOT_CONNECTED.
    uint32_t find(uint8_t which, PosKeyboard*& keyboard) const {
        if (which == static_cast<uint8_t>(simctl::Keyboard::Planar)) {
            keyboard = planar_.get();
        } else if (which == static_cast<uint8_t>(simctl::Keyboard::Usb)) {
            keyboard = usb_.get();
        } else {
            return plat::ERROR_INVALID_PARAMETER;
        }
        return keyboard ? 0 : plat::ERROR_DEVICE_NOT_CONNECTED;
    }

    const std::shared_ptr<PosKeyboard> planar_;
    const std::shared_ptr<PosKeyboard> usb_;
};

SimControlDevice::SimControlDevice(std::shared_ptr<PosKeyboard> planar, std::shared_ptr<PosKeyboard> usb)
    : planar_(std::move(planar)), usb_(std::move(usb)) {}

uint32_t SimControlDevice::open(const plat::DeviceOpen&, std::unique_ptr<plat::DeviceFile>& file) {
    file = std::make_unique<File>(*this);
    return 0;
}

}  // namespace sim
