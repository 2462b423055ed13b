// The simulated terminal's control device "\\.\KIVSIMCTL": how tests, benchmarks and people play the
// hands at the terminal. Any process of the run reaches it as it reaches every kivsim device
// (plat::connectSimulatedTerminal, then createFile and deviceIoControl); the program kivsimctl is its
// command line.
//
// Every request is synchronous and buffered; the input and output are the little-endian records
// below, nothing else (no envelope). A request answers 0 with the record it names, or fails with:
//   ERROR_INVALID_FUNCTION (1)        a code not listed here
//   ERROR_INVALID_PARAMETER           input shorter than its record, output shorter than the reply,
//                                     a keyboard number, key number, shift state, flag, length or card
//                                     number out of range, a reserved byte not 0
//   ERROR_DEVICE_NOT_CONNECTED        the terminal has no such keyboard, or no device at that place of
//                                     an SIO link
//   ERROR_NOT_SUPPORTED (50)          the device at that place of an SIO link is of another model
//
//   kInjectKey     in InjectKey                    out InjectResult
//       A key pressed on the keyboard: the driver hands it to the oldest read waiting, else queues it;
//       a disabled keyboard ignores it.
//   kInjectSwipe   in InjectSwipe (header + text)  out InjectResult
//       A card drawn through the keyboard's reader; it comes even while the keyboard is disabled.
//       The input need only carry the header and `length` bytes of text.
//   kQueryKeyboard in KeyboardQuery                out KeyboardState
//       What the system has told the keyboard so far, and how its input queue stands.
//
// The devices on the SIO cards' links (sim/sio/devices) are named by SioPlace: the card as the terminal
// description numbers it (cardN, 1-8), the port (0x11 or 0x22) and the device's address. Each change
// is reported (SioOutcome) and lets the card act on it at once.
//   kPressSioKey   in SioKey                       out SioResult
//       A key pressed on an SIO keyboard: it goes out on the link if the host has asked who the
//       keyboard is since its reset, else it waits in the keyboard.
//   kCloseSioDrawer in SioPlace                    out SioResult
//       An SIO cash drawer closed by hand.
//   kSetSioPrinterFlags in SioPrinterFlags         out SioResult
//       An SIO printer's paper and cover as they now are.
//   kQuerySioDevice in SioQuery                    out SioDeviceState, then `printedLength` bytes
//       Any device on an SIO link: its model, its link's counters and its own state, with the last
//       bytes a printer printed (up to SioQuery.printed, at most kMaxSioPrinted; the output must
//       have room for as many as asked).
//   kSetSioScript  in SioScript                    out SioResult (always Sent)
//       How the device's link misbehaves from now on (sim/sio/LinkScript.h), any model: a test makes
//       a link lossy once the device is online, so that the losses meet the traffic it watches.
//   kFailSioPrinterUnits in SioPrinterFailures     out SioResult (Sent)
//       An SIO printer refuses its next `count` download units with a printer fault (0 stops it).
//   kSetSioPower   in SioPower                     out SioResult
//       The device's power or cable, any model: a power cycle (it forgets what it kept, and its link
//       starts disconnected), unplugged (it answers nothing), plugged in again (as after a power
//       cycle). Unchanged for a device already unplugged or plugged in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contracts/KeyboardRequests.h"
#include "platform/device/Device.h"

namespace simctl {

inline constexpr const char* kControlDevice = "KIVSIMCTL";

// A device type of the vendor range, buffered, any access.
inline constexpr uint32_t kDeviceType = 0x8D00;
inline constexpr uint32_t kInjectKey = plat::ctlCode(kDeviceType, 0x801, 0, 0);
inline constexpr uint32_t kInjectSwipe = plat::ctlCode(kDeviceType, 0x802, 0, 0);
inline constexpr uint32_t kQueryKeyboard = plat::ctlCode(kDeviceType, 0x803, 0, 0);
inline constexpr uint32_t kPressSioKey = plat::ctlCode(kDeviceType, 0x810, 0, 0);
inline constexpr uint32_t kCloseSioDrawer = plat::ctlCode(kDeviceType, 0x811, 0, 0);
inline constexpr uint32_t kSetSioPrinterFlags = plat::ctlCode(kDeviceType, 0x812, 0, 0);
inline constexpr uint32_t kQuerySioDevice = plat::ctlCode(kDeviceType, 0x813, 0, 0);
inline constexpr uint32_t kSetSioScript = plat::ctlCode(kDeviceType, 0x814, 0, 0);
inline constexpr uint32_t kSetSioPower = plat::ctlCode(kDeviceType, 0x815, 0, 0);
inline constexpr uint32_t kFailSioPrinterUnits = plat::ctlCode(kDeviceType, 0x816, 0, 0);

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

// What became of a change to an SIO device.
enum class SioOutcome : uint32_t {
    Sent = 0,         // the device reported it on its link
    Kept = 1,         // taken; the device reports nothing before the host asked who it is (a key waits)
    KeptDropped = 2,  // a key waits, and the keyboard's full buffer lost its oldest key
    Unchanged = 3,    // nothing changed (the drawer was closed, the flags were already so)
};

// What a device on an SIO link is.
enum class SioModel : uint8_t {
    Recording = 0,
    Echo = 1,
    Keyboard = 2,
    Display = 3,
    Printer = 4,
    Drawer = 5,
};

inline constexpr size_t kMaxSioText = 40;       // the display's characters
inline constexpr size_t kMaxSioPrinted = 4096;  // bytes of what a printer printed one query returns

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

inline constexpr size_t kMaxDoubleKeyPairs = kbd::kMaxDoubleKeyPairs;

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
    uint8_t mouseEnabled;                        // the mouse on the keyboard port: 1 until disabled
    uint8_t keysHeld;                            // a VxD holds the keys for a code update
    uint8_t codeCurrent;                         // the code-update query answers "complete"
    uint8_t reserved;
    uint32_t codeUpdates;  // code updates received since start
    uint16_t imageLength;  // bytes of the last one (the file from its third byte)
    uint16_t lastRequest;  // the number of the last request answered, 0 for none
};

struct SioPlace {
    uint8_t card;      // 1-8, as cardN of the terminal description
    uint8_t port;      // 0x11 or 0x22
    uint8_t address;   // the device's address on the link
    uint8_t reserved;  // 0
};

struct SioKey {
    SioPlace place;
    uint8_t key;          // 1-255
    uint8_t shift;        // bit 0 shift, bit 1 alternate; nothing else
    uint8_t reserved[2];  // 0
};

struct SioPrinterFlags {
    SioPlace place;
    uint8_t flags;        // bit 0 paper out, bit 1 cover open; nothing else
    uint8_t reserved[3];  // 0
};

struct SioPrinterFailures {
    SioPlace place;
    uint32_t count;  // download units to refuse
};

struct SioQuery {
    SioPlace place;
    uint16_t printed;   // bytes of a printer's last printed wanted, 0 to kMaxSioPrinted
    uint16_t reserved;  // 0
};

// SioScript.flags
inline constexpr uint8_t kScriptSilent = 0x01;
inline constexpr uint8_t kScriptDmAtStart = 0x02;

struct SioScript {
    SioPlace place;
    uint8_t flags;        // kScriptSilent, kScriptDmAtStart; nothing else
    uint8_t reserved[3];  // 0
    uint32_t ackDelayMs;
    uint32_t loseHostFrames;
    uint32_t loseAnswers;
    uint32_t duplicateAnswers;
    uint32_t corruptHostFrames;
    uint32_t resendMs;  // 1 or more
};

// SioPower.action
enum class SioPowerAction : uint8_t {
    Cycle = 1,
    Unplug = 2,
    Replug = 3,
};

struct SioPower {
    SioPlace place;
    uint8_t action;       // SioPowerAction
    uint8_t reserved[3];  // 0
};

struct SioResult {
    uint32_t outcome;  // SioOutcome
};

// Counts run since kivsim started and wrap at 32 bits.
struct SioDeviceState {
    uint8_t model;       // SioModel
    uint8_t identified;  // 1: the host asked who it is since its last reset (0 for a recorder)
    uint8_t connected;   // 1: its link is up (plugged and in normal response mode)
    uint8_t plugged;
    // The link.
    uint32_t framesReceived;  // frames from the host, good or bad
    uint32_t hostFaults;      // frames from the host with a bad check sequence
    uint32_t inSequence;      // data messages the device took
    uint32_t hostRepeats;     // the host's information frames that repeated the one before
    uint32_t rejects;         // FRMR answers
    uint32_t powerOnResets;   // the host's power-on reset commands
    uint32_t dataSent;        // new information frames of the device
    uint32_t resends;         // information frames the device sent again
    uint32_t acknowledged;    // the device's information frames the host acknowledged
    // The device.
    uint32_t identifies;        // times the host asked who it is
    uint32_t malformed;         // messages it ignored
    uint32_t keysPressed;       // keyboard: keys taken
    uint32_t keysDropped;       // keyboard: waiting keys pushed out by newer ones
    uint16_t keysWaiting;       // keyboard: keys waiting for the host to ask who it is
    uint8_t textLength;         // display: characters it shows
    uint8_t printerFlags;       // printer: bit 0 paper out, bit 1 cover open
    uint32_t textsShown;        // display: texts and clears taken
    uint8_t text[kMaxSioText];  // display: what it shows, the rest 0
    uint64_t bytesPrinted;      // printer: bytes printed, kept or not
    uint32_t drawerOpens;       // drawer: times it opened
    uint8_t drawerOpen;         // drawer: 1 open
    uint8_t reserved;
    uint16_t printedLength;  // bytes of what the printer printed after this record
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
static_assert(offsetof(KeyboardState, mouseEnabled) == 136);
static_assert(offsetof(KeyboardState, keysHeld) == 137);
static_assert(offsetof(KeyboardState, codeCurrent) == 138);
static_assert(offsetof(KeyboardState, codeUpdates) == 140);
static_assert(offsetof(KeyboardState, imageLength) == 144);
static_assert(offsetof(KeyboardState, lastRequest) == 146);
static_assert(sizeof(KeyboardState) == 148);

static_assert(offsetof(SioPlace, card) == 0);
static_assert(offsetof(SioPlace, port) == 1);
static_assert(offsetof(SioPlace, address) == 2);
static_assert(offsetof(SioPlace, reserved) == 3);
static_assert(sizeof(SioPlace) == 4);
static_assert(offsetof(SioKey, place) == 0);
static_assert(offsetof(SioKey, key) == 4);
static_assert(offsetof(SioKey, shift) == 5);
static_assert(offsetof(SioKey, reserved) == 6);
static_assert(sizeof(SioKey) == 8);
static_assert(offsetof(SioPrinterFlags, place) == 0);
static_assert(offsetof(SioPrinterFlags, flags) == 4);
static_assert(offsetof(SioPrinterFlags, reserved) == 5);
static_assert(sizeof(SioPrinterFlags) == 8);
static_assert(offsetof(SioPrinterFailures, count) == 4);
static_assert(sizeof(SioPrinterFailures) == 8);
static_assert(offsetof(SioQuery, place) == 0);
static_assert(offsetof(SioQuery, printed) == 4);
static_assert(offsetof(SioQuery, reserved) == 6);
static_assert(sizeof(SioQuery) == 8);
static_assert(offsetof(SioScript, flags) == 4);
static_assert(offsetof(SioScript, ackDelayMs) == 8);
static_assert(offsetof(SioScript, resendMs) == 28);
static_assert(sizeof(SioScript) == 32);
static_assert(offsetof(SioPower, place) == 0);
static_assert(offsetof(SioPower, action) == 4);
static_assert(offsetof(SioPower, reserved) == 5);
static_assert(sizeof(SioPower) == 8);
static_assert(sizeof(SioResult) == 4);
static_assert(offsetof(SioDeviceState, model) == 0);
static_assert(offsetof(SioDeviceState, identified) == 1);
static_assert(offsetof(SioDeviceState, connected) == 2);
static_assert(offsetof(SioDeviceState, plugged) == 3);
static_assert(offsetof(SioDeviceState, framesReceived) == 4);
static_assert(offsetof(SioDeviceState, hostFaults) == 8);
static_assert(offsetof(SioDeviceState, inSequence) == 12);
static_assert(offsetof(SioDeviceState, hostRepeats) == 16);
static_assert(offsetof(SioDeviceState, rejects) == 20);
static_assert(offsetof(SioDeviceState, powerOnResets) == 24);
static_assert(offsetof(SioDeviceState, dataSent) == 28);
static_assert(offsetof(SioDeviceState, resends) == 32);
static_assert(offsetof(SioDeviceState, acknowledged) == 36);
static_assert(offsetof(SioDeviceState, identifies) == 40);
static_assert(offsetof(SioDeviceState, malformed) == 44);
static_assert(offsetof(SioDeviceState, keysPressed) == 48);
static_assert(offsetof(SioDeviceState, keysDropped) == 52);
static_assert(offsetof(SioDeviceState, keysWaiting) == 56);
static_assert(offsetof(SioDeviceState, textLength) == 58);
static_assert(offsetof(SioDeviceState, printerFlags) == 59);
static_assert(offsetof(SioDeviceState, textsShown) == 60);
static_assert(offsetof(SioDeviceState, text) == 64);
static_assert(offsetof(SioDeviceState, bytesPrinted) == 104);
static_assert(offsetof(SioDeviceState, drawerOpens) == 112);
static_assert(offsetof(SioDeviceState, drawerOpen) == 116);
static_assert(offsetof(SioDeviceState, reserved) == 117);
static_assert(offsetof(SioDeviceState, printedLength) == 118);
static_assert(sizeof(SioDeviceState) == 120);

// The serial cash drawer behind its pseudo-terminal (the terminal description's serialDrawer), whose
// port the serial-port component opens. Both fail with ERROR_DEVICE_NOT_CONNECTED when the terminal has
// none.
//   kQuerySerialDrawer in nothing                    out SerialDrawerState
//       Its port and device, its drawers, the status byte it answers now, muted and its delay.
//   kSetSerialDrawer   in SerialDrawerChange         out SerialDrawerResult
//       A hand on it: a drawer closed by hand, pulled out or plugged in (a status byte goes on the line
//       when the system has switched reporting on); muted (it hears and never answers) or not; the time
//       it waits before each answer.
inline constexpr uint32_t kQuerySerialDrawer = plat::ctlCode(kDeviceType, 0x820, 0, 0);
inline constexpr uint32_t kSetSerialDrawer = plat::ctlCode(kDeviceType, 0x821, 0, 0);

// SerialDrawerChange.action
enum class SerialDrawerAction : uint8_t {
    Close = 1,     // drawer 1 or 2 closed by hand
    Unplug = 2,    // drawer 1 or 2 pulled out
    Plug = 3,      // drawer 1 or 2 plugged in
    Mute = 4,      // drawer 0
    Unmute = 5,    // drawer 0
    SetDelay = 6,  // drawer 0, delayMs 0 to kMaxSerialDrawerDelayMs
};

// What became of a change to the serial drawer.
enum class SerialDrawerOutcome : uint32_t {
    Done = 0,
    Unchanged = 1,  // it was so already (a closed drawer, muted twice)
};

inline constexpr uint32_t kMaxSerialDrawerDelayMs = 600'000;
inline constexpr size_t kMaxSerialDrawerPath = 64;

// SerialDrawerState.drawer
inline constexpr uint8_t kDrawerPresent = 0x01;
inline constexpr uint8_t kDrawerOpen = 0x02;

#pragma pack(push, 1)
struct SerialDrawerChange {
    uint8_t action;       // SerialDrawerAction
    uint8_t drawer;       // 1 or 2 for Close, Unplug and Plug; else 0
    uint8_t reserved[2];  // 0
    uint32_t delayMs;     // SetDelay; else 0
};

struct SerialDrawerResult {
    uint32_t outcome;  // SerialDrawerOutcome
};

struct SerialDrawerState {
    uint32_t port;                    // mapped as "COM<port>"
    uint32_t delayMs;                 // before each answer
    uint8_t status;                   // the status byte it answers now
    uint8_t muted;                    // 1: it answers nothing
    uint8_t drawer[2];                // drawers 1 and 2: kDrawerPresent, kDrawerOpen
    uint32_t bytesReceived;           // bytes the system sent it since start (wraps at 32 bits)
    char path[kMaxSerialDrawerPath];  // the pseudo-terminal's slave, NUL-padded
};
#pragma pack(pop)

static_assert(offsetof(SerialDrawerChange, action) == 0);
static_assert(offsetof(SerialDrawerChange, drawer) == 1);
static_assert(offsetof(SerialDrawerChange, reserved) == 2);
static_assert(offsetof(SerialDrawerChange, delayMs) == 4);
static_assert(sizeof(SerialDrawerChange) == 8);
static_assert(sizeof(SerialDrawerResult) == 4);
static_assert(offsetof(SerialDrawerState, port) == 0);
static_assert(offsetof(SerialDrawerState, delayMs) == 4);
static_assert(offsetof(SerialDrawerState, status) == 8);
static_assert(offsetof(SerialDrawerState, muted) == 9);
static_assert(offsetof(SerialDrawerState, drawer) == 10);
static_assert(offsetof(SerialDrawerState, bytesReceived) == 12);
static_assert(offsetof(SerialDrawerState, path) == 16);
static_assert(sizeof(SerialDrawerState) == 80);

// The header of InjectSwipe, before its text.
inline constexpr size_t kSwipeHeaderSize = offsetof(InjectSwipe, text);

}  // namespace simctl
