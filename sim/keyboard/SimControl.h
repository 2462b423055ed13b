// The simulated terminal's control device "\\.\KIVSIMCTL": how tests, benchmarks and people play the
// hands at the terminal. Any process of the run reaches it as it reaches every kivsim device
// (plat::connectSimulatedTerminal, then createFile and deviceIoControl); the program kivsimctl is its
// command line.
//
// Every request is synchronous and buffered; the input and output are the little-endian records
// below, nothing else (no envelope). A request answers 0 with the record it names, or fails with:
//   ERROR_INVALID_FUNCTION (1)        a code not listed here
//   ERROR_INVALID_PARAMETER           input shorter than its record, output shorter than the reply,
//                                     a keyboard number, key number, shift state or length out of range
//   ERROR_DEVICE_NOT_CONNECTED        the terminal has no such keyboard
//
//   kInjectKey     in InjectKey                    out InjectResult
//       A key pressed on the keyboard: the driver hands it to the oldest read waiting, else queues it;
//       a disabled keyboard ignores it.
//   kInjectSwipe   in InjectSwipe (header + text)  out InjectResult
//       A card drawn through the keyboard's reader; it comes even while the keyboard is disabled.
//       The input need only carry the header and `length` bytes of text.
//   kQueryKeyboard in KeyboardQuery                out KeyboardState
//       What the system has told the keyboard so far, and how its input queue stands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/device/Device.h"
#include "sim/keyboard/KeyboardRequests.h"

namespace simctl {

inline constexpr const char* kControlDevice = "KIVSIMCTL";

// A device type of the vendor range, buffered, any access.
inline constexpr uint32_t kDeviceType = 0x8D00;
inline constexpr uint32_t kInjectKey = plat::ctlCode(kDeviceType, 0x801, 0, 0);
inline constexpr uint32_t kInjectSwipe = plat::ctlCode(kDeviceType, 0x802, 0, 0);
inline constexpr uint32_t kQueryKeyboard = plat::ctlCode(kDeviceType, 0x803, 0, 0);

// Which keyboard a request is for.
enum class Keyboard : uint8_t {
    Planar = 0,  // "\\.\KIVKBD"
    Usb = 1,     // "\\.\kivkbpos"
};

// What became of an injected event.
enum class Outcome : uint32_t {
    Delivered = 0,      // a read that was waiting took it
    Queued = 1,         // queued for the next read
    QueuedDropped = 2,  // queued; the queue was full and lost its oldest event
    Ignored = 3,        // a key on a disabled keyboard
};

#pragma pack(push, 1)
struct InjectKey {
    uint8_t keyboard;  // Keyboard
    uint8_t key;       // key number, 1-255
    uint8_t shift;     // bit 0 shift, bit 1 alternate; nothing else
    uint8_t reserved;  // 0
};

struct InjectSwipe {
    uint8_t keyboard;  // Keyboard
    uint8_t reserved;  // 0
    uint16_t length;   // bytes of text, 1 to kbd::kMaxInputData
    uint8_t text[kbd::kMaxInputData];
};

struct InjectResult {
    uint32_t outcome;  // Outcome
};

struct KeyboardQuery {
    uint8_t keyboard;  // Keyboard
    uint8_t reserved[3];
};

inline constexpr size_t kMaxDoubleKeyPairs = 60;

struct KeyboardState {
    uint8_t leds;                                // the last LED bits set, 0 until then
    uint8_t click;                               // 0 off, 1 soft, 2 loud; 0 until set
    uint8_t enabled;                             // 1 until the system disables the keyboard
    uint8_t doubleKeyPairs;                      // pairs in doubleKeys
    uint16_t queued;                             // events waiting for a read
    uint16_t waitingReads;                       // reads waiting for an event
    uint32_t dropped;                            // events lost to a full queue since start
    uint32_t ignored;                            // keys ignored while disabled since start
    uint8_t doubleKeys[2 * kMaxDoubleKeyPairs];  // {first key, second key} pairs, the rest 0
};
#pragma pack(pop)

static_assert(offsetof(InjectKey, keyboard) == 0);
static_assert(offsetof(InjectKey, key) == 1);
static_assert(offsetof(InjectKey, shift) == 2);
static_assert(offsetof(InjectKey, reserved) == 3);
static_assert(sizeof(InjectKey) == 4);
static_assert(offsetof(InjectSwipe, keyboard) == 0);
static_assert(offsetof(InjectSwipe, reserved) == 1);
static_assert(offsetof(InjectSwipe, length) == 2);
static_assert(offsetof(InjectSwipe, text) == 4);
static_assert(sizeof(InjectSwipe) == 4 + kbd::kMaxInputData);
static_assert(sizeof(InjectResult) == 4);
static_assert(sizeof(KeyboardQuery) == 4);
static_assert(offsetof(KeyboardState, leds) == 0);
static_assert(offsetof(KeyboardState, click) == 1);
static_assert(offsetof(KeyboardState, enabled) == 2);
static_assert(offsetof(KeyboardState, doubleKeyPairs) == 3);
static_assert(offsetof(KeyboardState, queued) == 4);
static_assert(offsetof(KeyboardState, waitingReads) == 6);
static_assert(offsetof(KeyboardState, dropped) == 8);
static_assert(offsetof(KeyboardState, ignored) == 12);
static_assert(offsetof(KeyboardState, doubleKeys) == 16);
static_assert(sizeof(KeyboardState) == 136);

// The header of InjectSwipe, before its text.
inline constexpr size_t kSwipeHeaderSize = offsetof(InjectSwipe, text);

}  // namespace simctl
