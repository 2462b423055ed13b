// kivsimctl: the hands at the simulated terminal, through kivsim's control device (SimControl.h). The
// commands, their operands and ranges are in kProgram below (kivsimctl --help). kivsim of this user's
// runtime directory is reached as every process reaches it. Exit code 0 when done (a key the disabled
// keyboard ignored included: the line printed says so), 1 when kivsim or the control device refused
// (the reason on standard error), 2 for a wrong command line (the operand at fault named).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/UsbDeviceProtocol.h"
#include "platform/base/CommandLine.h"
#include "platform/base/WinError.h"
#include "platform/device/Device.h"
#include "platform/device/SimulatedTerminal.h"
#include "sim/control/SimControl.h"
#include "sim/kivsim/TerminalDescription.h"
#include "sim/sio/LinkScript.h"
#include "sim/usb/SimUsbControl.h"
#include "sim/usb/devices/SimUsbDeviceBehaviour.h"

namespace {

constexpr int kExitFailed = 1;

constexpr plat::CommandLine::Program kProgram{
    "kivsimctl",
    "usage: kivsimctl [--usb] key NUMBER [SHIFT]\n"
    "       kivsimctl [--usb] swipe TEXT\n"
    "       kivsimctl [--usb] state\n"
    "       kivsimctl sio CARD PORT ADDRESS key NUMBER [SHIFT]\n"
    "       kivsimctl sio CARD PORT ADDRESS close\n"
    "       kivsimctl sio CARD PORT ADDRESS flags FLAGS\n"
    "       kivsimctl sio CARD PORT ADDRESS state [BYTES]\n"
    "       kivsimctl sio CARD PORT ADDRESS script WORD...\n"
    "       kivsimctl sio CARD PORT ADDRESS power|unplug|replug\n"
    "       kivsimctl usb list\n"
    "       kivsimctl usb show|plug|unplug NAME\n"
    "       kivsimctl usb input NAME INTERFACE BYTE...\n"
    "       kivsimctl usb ups NAME online|alarm|shutdown|BYTE\n"
    "       kivsimctl usb scan LABEL\n"
    "       kivsimctl usb key NAME NUMBER [SHIFT]\n"
    "       kivsimctl usb swipe NAME TEXT\n"
    "       kivsimctl usb fail NAME COUNT [COMMAND]\n"
    "       kivsimctl drawer state|close DRAWER|unplug DRAWER|plug DRAWER|mute|unmute|delay MS\n",
    "The hands at the simulated terminal that kivsim plays, through its control device.\n"
    "\n"
    "The system board's POS keyboard (--usb: the USB POS keyboard):\n"
    "  key NUMBER [SHIFT]  presses key NUMBER (1-255); SHIFT 0-3: bit 0 shift, bit 1 alternate\n"
    "                      (default 0)\n"
    "  swipe TEXT          draws a card whose tracks read TEXT (1-1024 characters, e.g.\n"
    "                      ';4111111111111111=2912?')\n"
    "  state               prints what the system has told the keyboard\n"
    "\n"
    "A device on an SIO link, named by its card as the terminal description numbers it (CARD 1-8), its\n"
    "port (PORT 0x11 or 0x22) and its address (ADDRESS 0x00-0x7F), e.g. \"sio 1 0x11 0x10 key 5\":\n"
    "  key NUMBER [SHIFT]  presses a key on the SIO keyboard there (ranges as above)\n"
    "  close               closes the SIO cash drawer there by hand\n"
    "  flags FLAGS         sets the SIO printer's flags (0-3): bit 0 paper out, bit 1 cover open\n"
    "  fail UNITS          the SIO printer refuses its next UNITS download commands (0-1000)\n"
    "  state [BYTES]       prints the device's state and its link's counters; a printer's last BYTES\n"
    "                      bytes printed (0-4096, default 256)\n"
    "  script WORD...      how the device's link misbehaves from now on, in the words of the terminal\n"
    "                      description's \"cardN.portP.addrA.script\" entries but dmAtStart (they\n"
    "                      replace the script it had; \"none\" alone: a link that behaves):\n"
    "                        silent               answers no poll (the address looks empty)\n"
    "                        ackDelayMs=N         busy N ms after taking data (0-600000)\n"
    "                        loseHostFrames=N     the next N information frames of the host are lost\n"
    "                        loseAnswers=N        the next N information frames of the device are lost\n"
    "                        duplicateAnswers=N   the next N information frames of the device go twice\n"
    "                        corruptHostFrames=N  the next N frames of the host arrive corrupted\n"
    "                                             (the counts 0-1000)\n"
    "                        resendMs=N           it resends an unacknowledged frame after N ms\n"
    "                                             (1-600000, default 1000)\n"
    "  power               cycles the device's power: it forgets what it kept, its link starts over\n"
    "  unplug              pulls its cable: it answers nothing until replugged\n"
    "  replug              puts its cable back: it starts as after a power cycle\n"
    "\n"
    "The USB tree, its devices named as the terminal description names them (usb.NAME):\n"
    "  usb list            one line per device: kind, hub, port, serial, plugged or unplugged\n"
    "  usb show NAME       the device's identity, interfaces and what its HID interfaces were sent\n"
    "  usb plug NAME       plugs it in (a hub brings back what hangs on it)\n"
    "  usb unplug NAME     pulls it out (a hub takes along what hangs on it)\n"
    "  usb input NAME INTERFACE BYTE...\n"
    "                      the device's HID interface INTERFACE (0-3) sends the input report BYTE...\n"
    "                      (each 0-255, the report id first)\n"
    "  usb ups NAME STATUS the UPS's new status byte, sent to the host once it has asked for it:\n"
    "                      online (0), alarm (0x01), shutdown (0x10) or a BYTE (0-255)\n"
    "  usb scan LABEL      the barcode scanner reads LABEL (1 to 59 characters)\n"
    "  usb key NAME NUMBER [SHIFT]\n"
    "                      presses a key on the USB POS keyboard NAME (ranges as above)\n"
    "  usb swipe NAME TEXT draws a card through the USB POS keyboard NAME's reader (1-1024\n"
    "                      characters); \"usb show\" tells what a display shows (its text line)\n"
    "  usb fail NAME COUNT [COMMAND]\n"
    "                      the character/graphic display NAME reports a hardware error for its next\n"
    "                      COUNT commands (0 clears), or only for those whose first byte is COMMAND\n"
    "                      (0-255, e.g. 0xA8 a font block); \"usb show\" tells what its font memory holds\n"
    "The serial cash drawer behind its pseudo-terminal (the terminal description's serialDrawer):\n"
    "  drawer state        prints its port and device, its drawers, its status byte, muted and delay\n"
    "  drawer close N      closes drawer N (1 or 2) by hand\n"
    "  drawer unplug N     pulls drawer N out; drawer plug N plugs it in again\n"
    "  drawer mute         it hears and never answers; drawer unmute: it answers again\n"
    "  drawer delay MS     it waits MS ms (0-600000) before each answer\n"
    "\n"
    "Numbers are decimal, or hexadecimal after \"0x\". Exit status: 0 when done, 1 when kivsim or\n"
    "the device refused (the reason on standard error), 2 for a wrong command line.\n"};

static_assert(kbd::kMaxInputData == 1024 && simctl::kMaxSioPrinted == 4096, "the ranges --help tells");

constexpr int kUsbOption = 'u';
constexpr option kOptions[] = {{"usb", no_argument, nullptr, kUsbOption}};

// An operand and what it must be, for the message when it is not.
struct NumberOperand {
    const char* name;  // "key NUMBER"
    unsigned long min;
    unsigned long max;
    bool hex;  // the range is told in hexadecimal
};

constexpr NumberOperand kKey{"key NUMBER", 1, 255, false};
constexpr NumberOperand kShift{"SHIFT", 0, 3, false};
constexpr NumberOperand kCard{"CARD", 1, 8, false};
constexpr NumberOperand kAddress{"ADDRESS", 0, 0x7F, true};
constexpr NumberOperand kFlags{"flags FLAGS", 0, 3, false};
constexpr NumberOperand kUnits{"fail UNITS", 0, 1000, false};
constexpr NumberOperand kBytes{"state BYTES", 0, simctl::kMaxSioPrinted, false};
constexpr NumberOperand kDrawer{"DRAWER", 1, 2, false};
constexpr NumberOperand kDelay{"delay MS", 0, simctl::kMaxSerialDrawerDelayMs, false};

std::string rangeText(const NumberOperand& what) {
    char text[48];
    if (what.hex) {
        std::snprintf(text, sizeof text, "0x%02lX-0x%02lX", what.min, what.max);
    } else {
        std::snprintf(text, sizeof text, "%lu-%lu", what.min, what.max);
    }
    return text;
}

bool parseNumber(const char* text, unsigned long& out) {
    if (text[0] == '\0' || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    out = std::strtoul(text, &end, hex ? 16 : 10);
    return errno == 0 && *end == '\0' && end != text + (hex ? 2 : 0);
}

// The operand as `what` wants it; else `why` names it and says what it must be.
bool number(const char* text, const NumberOperand& what, unsigned long& out, std::string& why) {
    if (!parseNumber(text, out)) {
        why = std::string(what.name) + ": '" + text + "' is not a number";
        return false;
    }
    if (out < what.min || out > what.max) {
        why = std::string(what.name) + ": '" + text + "' is not within " + rangeText(what);
        return false;
    }
    return true;
}

// `missing`: what ERROR_DEVICE_NOT_CONNECTED says, when the sio flag does not tell it.
std::string reason(uint32_t error, bool sio, const char* missing = nullptr) {
    switch (error) {
        case plat::ERROR_DEVICE_NOT_CONNECTED:
            if (missing != nullptr) return missing;
            return sio ? "the terminal has no device there" : "the terminal has no such keyboard";
        case plat::ERROR_NOT_SUPPORTED:
            return "the device there is of another model";
        case plat::ERROR_INVALID_PARAMETER:
            return "the control device refused the request";
        default:
            return "error " + std::to_string(error);
    }
}

const char* outcomeText(uint32_t outcome) {
    switch (static_cast<simctl::Outcome>(outcome)) {
        case simctl::Outcome::Delivered:
            return "delivered to a waiting read";
        case simctl::Outcome::Queued:
            return "queued";
        case simctl::Outcome::QueuedDropped:
            return "queued; the queue was full and lost its oldest event";
        case simctl::Outcome::Ignored:
            return "ignored: the keyboard is disabled";
    }
    return "done";
}

const char* sioOutcomeText(uint32_t outcome) {
    switch (static_cast<simctl::SioOutcome>(outcome)) {
        case simctl::SioOutcome::Sent:
            return "sent on the link";
        case simctl::SioOutcome::Kept:
            return "kept: the host has not asked who the device is yet";
        case simctl::SioOutcome::KeptDropped:
            return "kept; the keyboard's buffer was full and lost its oldest key";
        case simctl::SioOutcome::Unchanged:
            return "unchanged";
    }
    return "done";
}

const char* modelText(uint8_t model) {
    switch (static_cast<simctl::SioModel>(model)) {
        case simctl::SioModel::Recording:
            return "recording";
        case simctl::SioModel::Echo:
            return "echo";
        case simctl::SioModel::Keyboard:
            return "keyboard";
        case simctl::SioModel::Display:
            return "display";
        case simctl::SioModel::Printer:
            return "printer";
        case simctl::SioModel::Drawer:
            return "drawer";
    }
    return "unknown";
}

// Bytes between quotes, printable ones as they are, the others as \xHH.
void printQuoted(const uint8_t* bytes, size_t length) {
    std::putchar('"');
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = bytes[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            std::putchar(c);
        } else {
            std::printf("\\x%02X", c);
        }
    }
    std::printf("\"\n");
}

void printSioState(const simctl::SioDeviceState& s, const uint8_t* printed) {
    const auto yes = [](uint8_t b) { return b ? "yes" : "no"; };
    std::printf("model %s\nidentified %s\nconnected %s\nplugged %s\n", modelText(s.model), yes(s.identified),
                yes(s.connected), yes(s.plugged));
    std::printf(
        "frames received %u\nhost faults %u\nin sequence %u\nhost repeats %u\nrejects %u\n"
        "power-on resets %u\ndata sent %u\nresends %u\nacknowledged %u\nidentifies %u\nmalformed %u\n",
        s.framesReceived, s.hostFaults, s.inSequence, s.hostRepeats, s.rejects, s.powerOnResets, s.dataSent,
        s.resends, s.acknowledged, s.identifies, s.malformed);
    switch (static_cast<simctl::SioModel>(s.model)) {
        case simctl::SioModel::Keyboard:
            std::printf("keys pressed %u\nkeys dropped %u\nkeys waiting %u\n", s.keysPressed, s.keysDropped,
                        s.keysWaiting);
            break;
        case simctl::SioModel::Display:
            std::printf("texts shown %u\ntext ", s.textsShown);
            printQuoted(s.text, std::min<size_t>(s.textLength, sizeof s.text));
            break;
        case simctl::SioModel::Printer:
            std::printf("flags 0x%02X%s%s\nbytes printed %llu\nlast printed ", s.printerFlags,
                        (s.printerFlags & 1) ? " paper out" : "", (s.printerFlags & 2) ? " cover open" : "",
                        static_cast<unsigned long long>(s.bytesPrinted));
            printQuoted(printed, s.printedLength);
            break;
        case simctl::SioModel::Drawer:
            std::printf("drawer %s\nopens %u\n", s.drawerOpen ? "open" : "closed", s.drawerOpens);
            break;
        default:
            break;
    }
}

void printState(const simctl::KeyboardState& s) {
    std::printf("leds 0x%02X\nclick %u\nenabled %s\n", s.leds, s.click, s.enabled ? "yes" : "no");
    std::printf("double keys");
    for (unsigned i = 0; i < s.doubleKeyPairs; ++i)
        std::printf(" %u+%u", s.doubleKeys[2 * i], s.doubleKeys[2 * i + 1]);
    std::printf("\nqueued %u\nwaiting reads %u\ndropped %u\nignored %u\n", s.queued, s.waitingReads,
                s.dropped, s.ignored);
    std::printf("mouse %s\nkeys held %s\ncode %s\ncode updates %u\nlast image %u bytes\nlast request %u\n",
                s.mouseEnabled ? "enabled" : "disabled", s.keysHeld ? "yes" : "no",
                s.codeCurrent ? "current" : "needed", s.codeUpdates, s.imageLength, s.lastRequest);
}

// One request to the control device: 0 or the error.
uint32_t control(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen) {
    plat::Handle file = plat::kNullHandle;
    uint32_t error = plat::createFile(std::string("\\\\.\\") + simctl::kControlDevice,
                                      plat::GENERIC_READ | plat::GENERIC_WRITE,
                                      plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, false, file);
    if (error != 0) return error;
    uint32_t bytes = 0;
    error = plat::deviceIoControl(file, code, in, inLen, out, outLen, &bytes, nullptr);
    plat::closeHandle(file);
    return error;
}

template <class Record>
std::vector<uint8_t> bytesOf(const Record& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return {p, p + sizeof record};
}

// Connects to kivsim, makes one request and says why it failed on standard error.
bool ask(uint32_t code, const std::vector<uint8_t>& input, std::vector<uint8_t>& output, bool sio,
         const char* missing = nullptr) {
    if (const uint32_t error = plat::connectSimulatedTerminal()) {
        std::fprintf(stderr, "kivsimctl: kivsim cannot be reached (%s)\n",
                     error == plat::ERROR_FILE_NOT_FOUND ? "none runs" : reason(error, sio).c_str());
        return false;
    }
    const uint32_t error = control(code, input.data(), static_cast<uint32_t>(input.size()), output.data(),
                                   static_cast<uint32_t>(output.size()));
    plat::disconnectSimulatedTerminal();
    if (error != 0) {
        std::fprintf(stderr, "kivsimctl: %s\n", reason(error, sio, missing).c_str());
        return false;
    }
    return true;
}

// What a command line asks of the control device.
struct Request {
    uint32_t code = 0;
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
};

using Operands = std::span<char* const>;

// "sio CARD PORT ADDRESS COMMAND ..." without the "sio"; false with `why` for a wrong operand.
bool sioRequest(Operands args, Request& request, std::string& why) {
    if (args.size() < 4) {
        why = "sio: CARD, PORT, ADDRESS and a command are needed";
        return false;
    }
    unsigned long card = 0, port = 0, address = 0;
    if (!number(args[0], kCard, card, why)) return false;
    if (!parseNumber(args[1], port) || (port != 0x11 && port != 0x22)) {
        why = std::string("PORT: '") + args[1] + "' is neither 0x11 nor 0x22";
        return false;
    }
    if (!number(args[2], kAddress, address, why)) return false;
    const simctl::SioPlace place{static_cast<uint8_t>(card), static_cast<uint8_t>(port),
                                 static_cast<uint8_t>(address), 0};
    const std::string_view command = args[3];
    const Operands operands = args.subspan(4);
    const auto count = [&](size_t least, size_t most, const char* operandNames) {
        if (operands.size() >= least && operands.size() <= most) return true;
        why = std::string(command) + (most == 0 ? " takes no operand"
                                      : operands.size() < least
                                          ? ": " + std::string(operandNames) + " is missing"
                                          : ": too many operands");
        return false;
    };

    request.output.resize(sizeof(simctl::SioResult));
    if (command == "key") {
        unsigned long key = 0, shift = 0;
        if (!count(1, 2, "NUMBER") || !number(operands[0], kKey, key, why) ||
            (operands.size() == 2 && !number(operands[1], kShift, shift, why)))
            return false;
        request.code = simctl::kPressSioKey;
        request.input =
            bytesOf(simctl::SioKey{place, static_cast<uint8_t>(key), static_cast<uint8_t>(shift), {}});
    } else if (command == "close") {
        if (!count(0, 0, "")) return false;
        request.code = simctl::kCloseSioDrawer;
        request.input = bytesOf(place);
    } else if (command == "flags") {
        unsigned long flags = 0;
        if (!count(1, 1, "FLAGS") || !number(operands[0], kFlags, flags, why)) return false;
        request.code = simctl::kSetSioPrinterFlags;
        request.input = bytesOf(simctl::SioPrinterFlags{place, static_cast<uint8_t>(flags), {}});
    } else if (command == "fail") {
        unsigned long units = 0;
        if (!count(1, 1, "UNITS") || !number(operands[0], kUnits, units, why)) return false;
        request.code = simctl::kFailSioPrinterUnits;
        request.input = bytesOf(simctl::SioPrinterFailures{place, static_cast<uint32_t>(units)});
    } else if (command == "state") {
        unsigned long bytes = 256;
        if (!count(0, 1, "") || (operands.size() == 1 && !number(operands[0], kBytes, bytes, why)))
            return false;
        request.code = simctl::kQuerySioDevice;
        request.input = bytesOf(simctl::SioQuery{place, static_cast<uint16_t>(bytes), 0});
        request.output.resize(sizeof(simctl::SioDeviceState) + bytes);
    } else if (command == "script") {
        if (!count(1, SIZE_MAX, "WORD")) return false;
        sim::sio::LinkScript script;
        if (!(operands.size() == 1 && std::string_view(operands[0]) == "none")) {
            std::string words;
            for (const char* word : operands) words += std::string(words.empty() ? "" : " ") + word;
            if (!kivsim::parseLinkScript(words, script, why)) {
                why = "script: " + why;
                return false;
            }
            if (script.dmAtStart) {
                why =
                    "script: dmAtStart is for kivsim's start; a running device comes back disconnected after "
                    "power or replug";
                return false;
            }
        }
        simctl::SioScript record{};
        record.place = place;
        record.flags = script.silent ? simctl::kScriptSilent : 0;
        record.ackDelayMs = script.ackDelayMs;
        record.loseHostFrames = script.loseHostFrames;
        record.loseAnswers = script.loseAnswers;
        record.duplicateAnswers = script.duplicateAnswers;
        record.corruptHostFrames = script.corruptHostFrames;
        record.resendMs = script.resendMs;
        request.code = simctl::kSetSioScript;
        request.input = bytesOf(record);
    } else if (command == "power" || command == "unplug" || command == "replug") {
        if (!count(0, 0, "")) return false;
        const auto action = command == "power"    ? simctl::SioPowerAction::Cycle
                            : command == "unplug" ? simctl::SioPowerAction::Unplug
                                                  : simctl::SioPowerAction::Replug;
        request.code = simctl::kSetSioPower;
        request.input = bytesOf(simctl::SioPower{place, static_cast<uint8_t>(action), {}});
    } else {
        why = "'" + std::string(command) +
              "' is no SIO command: key, close, flags, state, script, power, unplug or replug";
        return false;
    }
    return true;
}

// "drawer COMMAND ..." without the "drawer"; false with `why` for a wrong operand.
bool drawerRequest(Operands args, Request& request, std::string& why) {
    if (args.empty()) {
        why = "drawer: a command is needed: state, close, unplug, plug, mute, unmute or delay";
        return false;
    }
    const std::string_view command = args[0];
    const Operands operands = args.subspan(1);
    using Action = simctl::SerialDrawerAction;
    simctl::SerialDrawerChange change{};
    const auto one = [&](const char* operand) {
        if (operands.size() == 1) return true;
        why = std::string(command) +
              (operands.empty() ? ": " + std::string(operand) + " is missing" : ": too many operands");
        return false;
    };
    const auto none = [&] {
        if (operands.empty()) return true;
        why = std::string(command) + " takes no operand";
        return false;
    };
    unsigned long value = 0;
    if (command == "state") {
        if (!none()) return false;
        request.code = simctl::kQuerySerialDrawer;
        request.output.resize(sizeof(simctl::SerialDrawerState));
        return true;
    } else if (command == "close" || command == "unplug" || command == "plug") {
        if (!one("DRAWER") || !number(operands[0], kDrawer, value, why)) return false;
        change.action = static_cast<uint8_t>(command == "close"    ? Action::Close
                                             : command == "unplug" ? Action::Unplug
                                                                   : Action::Plug);
        change.drawer = static_cast<uint8_t>(value);
    } else if (command == "mute" || command == "unmute") {
        if (!none()) return false;
        change.action = static_cast<uint8_t>(command == "mute" ? Action::Mute : Action::Unmute);
    } else if (command == "delay") {
        if (!one("MS") || !number(operands[0], kDelay, value, why)) return false;
        change.action = static_cast<uint8_t>(Action::SetDelay);
        change.delayMs = static_cast<uint32_t>(value);
    } else {
        why = "'" + std::string(command) +
              "' is no drawer command: state, close, unplug, plug, mute, unmute or delay";
        return false;
    }
    request.code = simctl::kSetSerialDrawer;
    request.input = bytesOf(change);
    request.output.resize(sizeof(simctl::SerialDrawerResult));
    return true;
}

void printSerialDrawerState(const simctl::SerialDrawerState& s) {
    const std::string path(s.path, strnlen(s.path, sizeof s.path));
    std::printf("port COM%u\ndevice %s\nstatus 0x%02X\n", s.port, path.c_str(), s.status);
    for (int i = 0; i < 2; ++i) {
        const uint8_t d = s.drawer[i];
        std::printf("drawer %d %s\n", i + 1,
                    !(d & simctl::kDrawerPresent) ? "absent"
                    : (d & simctl::kDrawerOpen)   ? "open"
                                                  : "closed");
    }
    std::printf("reporting %s\nmuted %s\ndelay %u ms\nbytes received %u\n", (s.status & 0x04) ? "on" : "off",
                s.muted ? "yes" : "no", s.delayMs, s.bytesReceived);
}

// "key ...", "swipe ..." or "state" for one keyboard; false with `why` for a wrong operand.
bool keyboardRequest(Operands args, simctl::Keyboard keyboard, Request& request, std::string& why) {
    const std::string_view command = args[0];
    const Operands operands = args.subspan(1);
    if (command == "key") {
        unsigned long key = 0, shift = 0;
        if (operands.empty() || operands.size() > 2) {
            why = operands.empty() ? "key: NUMBER is missing" : "key: too many operands";
            return false;
        }
        if (!number(operands[0], kKey, key, why) ||
            (operands.size() == 2 && !number(operands[1], kShift, shift, why)))
            return false;
        request.code = simctl::kInjectKey;
        request.input = bytesOf(simctl::InjectKey{static_cast<uint8_t>(keyboard), static_cast<uint8_t>(key),
                                                  static_cast<uint8_t>(shift), 0});
        request.output.resize(sizeof(simctl::InjectResult));
    } else if (command == "swipe") {
        if (operands.size() != 1) {
            why = operands.empty() ? "swipe: TEXT is missing" : "swipe: one TEXT only (quote it)";
            return false;
        }
        const std::string_view text = operands[0];
        if (text.empty() || text.size() > kbd::kMaxInputData) {
            why = "swipe TEXT: " + std::to_string(text.size()) + " characters are not within 1-" +
                  std::to_string(kbd::kMaxInputData);
            return false;
        }
        const uint16_t length = static_cast<uint16_t>(text.size());
        request.input.assign(simctl::kSwipeHeaderSize, 0);
        request.input[0] = static_cast<uint8_t>(keyboard);
        std::memcpy(request.input.data() + offsetof(simctl::InjectSwipe, length), &length, sizeof length);
        request.input.insert(request.input.end(), text.begin(), text.end());
        request.code = simctl::kInjectSwipe;
        request.output.resize(sizeof(simctl::InjectResult));
    } else if (command == "state") {
        if (!operands.empty()) {
            why = "state takes no operand";
            return false;
        }
        request.code = simctl::kQueryKeyboard;
        request.input = bytesOf(simctl::KeyboardQuery{static_cast<uint8_t>(keyboard), {}});
        request.output.resize(sizeof(simctl::KeyboardState));
    } else {
        why = "'" + std::string(command) + "' is no command: key, swipe, state, sio, usb or drawer";
        return false;
    }
    return true;
}

// What the control device answered, on standard output.
void printAnswer(const Request& request) {
    switch (request.code) {
        case simctl::kQuerySerialDrawer: {
            simctl::SerialDrawerState state;
            std::memcpy(&state, request.output.data(), sizeof state);
            printSerialDrawerState(state);
            return;
        }
        case simctl::kSetSerialDrawer: {
            simctl::SerialDrawerResult result;
            std::memcpy(&result, request.output.data(), sizeof result);
            std::printf("%s\n", result.outcome == static_cast<uint32_t>(simctl::SerialDrawerOutcome::Done)
                                    ? "done"
                                    : "unchanged: it was so already");
            return;
        }
        case simctl::kQueryKeyboard: {
            simctl::KeyboardState state;
            std::memcpy(&state, request.output.data(), sizeof state);
            printState(state);
            return;
        }
        case simctl::kQuerySioDevice: {
            simctl::SioDeviceState state;
            std::memcpy(&state, request.output.data(), sizeof state);
            state.printedLength = static_cast<uint16_t>(std::min<size_t>(
                state.printedLength, request.output.size() - sizeof(simctl::SioDeviceState)));
            printSioState(state, request.output.data() + sizeof state);
            return;
        }
        case simctl::kInjectKey:
        case simctl::kInjectSwipe: {
            simctl::InjectResult result;
            std::memcpy(&result, request.output.data(), sizeof result);
            std::printf("%s\n", outcomeText(result.outcome));
            return;
        }
        default: {
            simctl::SioResult result;
            std::memcpy(&result, request.output.data(), sizeof result);
            const bool changed = result.outcome == static_cast<uint32_t>(simctl::SioOutcome::Sent);
            if (request.code == simctl::kSetSioScript) {
                std::printf("script set\n");
            } else if (request.code == simctl::kSetSioPower) {
                std::printf("%s\n", changed ? "done" : "unchanged: it was so already");
            } else {
                std::printf("%s\n", sioOutcomeText(result.outcome));
            }
            return;
        }
    }
}

// "usb ..." without the "usb": checks the command line whole, asks kivsim's USB control device and prints
// its answer. The exit status.
int usbCommand(plat::CommandLine& line, Operands args) {
    if (args.empty())
        return line.refuse(
            "usb: a command is needed: list, show, plug, unplug, input, key, swipe, ups, scan or fail");
    const std::string_view command = args[0];
    uint32_t code = 0;
    std::string input;
    std::vector<std::string> more;  // further inputs of the same request (a swipe's later pieces)
    if (command == "list") {
        if (args.size() != 1) return line.refuse("usb list takes no operand");
        code = simusb::kList;
    } else if (command == "scan") {
        if (args.size() != 2) return line.refuse("usb scan: one LABEL is needed");
        const std::string_view label = args[1];
        if (label.empty() || label.size() > 59) return line.refuse("LABEL: 1 to 59 characters");
        input = std::string(1, '\0') + std::string(label);
        code = simusb::kScanLabel;
    } else if (command == "key" || command == "swipe") {
        // The USB POS keyboard's keys (interface 0) and card reader (interface 1).
        if (args.size() < 3)
            return line.refuse("usb " + std::string(command) + ": NAME and " +
                               (command == "key" ? "NUMBER are" : "TEXT are") + " needed");
        const std::string_view name = args[1];
        if (name.empty() || name.size() > 32)
            return line.refuse("NAME: '" + std::string(name) + "' is no device name");
        std::vector<std::vector<uint8_t>> reports;
        uint8_t interface = 0;
        if (command == "key") {
            unsigned long key = 0, shift = 0;
            if (args.size() > 4) return line.refuse("usb key: NAME NUMBER [SHIFT] only");
            if (!parseNumber(args[2], key) || key < 1 || key > 255)
                return line.refuse("NUMBER: '" + std::string(args[2]) + "' is not within 1-255");
            if (args.size() == 4 && (!parseNumber(args[3], shift) || shift > 3))
                return line.refuse("SHIFT: '" + std::string(args[3]) + "' is not within 0-3");
            reports.push_back(sim::simUsbKeyReport(static_cast<uint8_t>(key), static_cast<uint8_t>(shift)));
        } else {
            const std::string_view tracks = args[2];
            if (args.size() != 3) return line.refuse("usb swipe: NAME TEXT only");
            if (tracks.empty() || tracks.size() > usbdev::kMaxSwipe)
                return line.refuse("TEXT: 1-" + std::to_string(usbdev::kMaxSwipe) + " characters");
            reports = sim::simUsbSwipeReports(std::string(tracks));
            interface = 1;
        }
        for (const auto& report : reports) {
            std::string one = std::string(name) + '\0' + static_cast<char>(interface);
            one.append(report.begin(), report.end());
            if (input.empty())
                input = std::move(one);
            else
                more.push_back(std::move(one));
        }
        code = simusb::kSendInput;
    } else if (command == "show" || command == "plug" || command == "unplug" || command == "input" ||
               command == "ups" || command == "fail") {
        if (args.size() < 2) return line.refuse("usb " + std::string(command) + ": NAME is missing");
        const std::string_view name = args[1];
        if (name.empty() || name.size() > 32)
            return line.refuse("NAME: '" + std::string(name) + "' is no device name");
        input = std::string(name) + '\0';
        if (command == "input") {
            unsigned long interface = 0, byte = 0;
            std::string why;
            if (args.size() < 4) return line.refuse("usb input: INTERFACE and at least one BYTE are needed");
            if (!parseNumber(args[2], interface) || interface > 3)
                return line.refuse("INTERFACE: '" + std::string(args[2]) + "' is not within 0-3");
            input.push_back(static_cast<char>(interface));
            for (char* const text : args.subspan(3)) {
                if (!parseNumber(text, byte) || byte > 255)
                    return line.refuse("BYTE: '" + std::string(text) + "' is not within 0-255");
                input.push_back(static_cast<char>(byte));
            }
            code = simusb::kSendInput;
        } else if (command == "ups") {
            if (args.size() != 3) return line.refuse("usb ups: NAME and STATUS are needed");
            const std::string_view word = args[2];
            unsigned long status = 0;
            if (word == "online")
                status = 0;
            else if (word == "alarm")
                status = 0x01;
            else if (word == "shutdown")
                status = 0x10;
            else if (!parseNumber(args[2], status) || status > 255)
                return line.refuse("STATUS: '" + std::string(word) +
                                   "' is not online, alarm, shutdown or 0-255");
            input.push_back(static_cast<char>(status));
            code = simusb::kUpsStatus;
        } else if (command == "fail") {
            if (args.size() != 3 && args.size() != 4)
                return line.refuse("usb fail: NAME COUNT [COMMAND] only");
            unsigned long count = 0, first = 0;
            if (!parseNumber(args[2], count) || count > 1000000)
                return line.refuse("COUNT: '" + std::string(args[2]) + "' is not within 0-1000000");
            for (int shift = 0; shift < 32; shift += 8) input.push_back(static_cast<char>(count >> shift));
            if (args.size() == 4) {
                if (!parseNumber(args[3], first) || first > 255)
                    return line.refuse("COMMAND: '" + std::string(args[3]) + "' is not within 0-255");
                input.push_back(static_cast<char>(first));
            }
            code = simusb::kFailCommands;
        } else {
            if (args.size() != 2) return line.refuse("usb " + std::string(command) + ": NAME only");
            code = command == "show" ? simusb::kShow : command == "plug" ? simusb::kPlug : simusb::kUnplug;
        }
    } else {
        return line.refuse("usb: '" + std::string(command) +
                           "' is no command: list, show, plug, unplug, input, key, swipe, ups, scan or fail");
    }

    if (const uint32_t error = plat::connectSimulatedTerminal()) {
        std::fprintf(
            stderr, "kivsimctl: kivsim cannot be reached (%s)\n",
            error == plat::ERROR_FILE_NOT_FOUND ? "none runs" : ("error " + std::to_string(error)).c_str());
        return kExitFailed;
    }
    std::string text(simusb::kMaxText, '\0');
    uint32_t bytes = 0;
    plat::Handle file = plat::kNullHandle;
    uint32_t error = plat::createFile(std::string("\\\\.\\") + simusb::kControlDevice, 0,
                                      plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, false, file);
    if (error == 0) {
        error = plat::deviceIoControl(file, code, input.data(), static_cast<uint32_t>(input.size()),
                                      text.data(), static_cast<uint32_t>(text.size()), &bytes, nullptr);
        for (size_t i = 0; error == 0 && i < more.size(); ++i) {
            error = plat::deviceIoControl(file, code, more[i].data(), static_cast<uint32_t>(more[i].size()),
                                          text.data(), static_cast<uint32_t>(text.size()), &bytes, nullptr);
        }
        plat::closeHandle(file);
    }
    plat::disconnectSimulatedTerminal();
    if (error == plat::ERROR_FILE_NOT_FOUND) {
        std::fprintf(stderr, "kivsimctl: %s\n",
                     file == plat::kNullHandle ? "the simulated terminal has no USB tree"
                                               : "no USB device of that name");
        return kExitFailed;
    }
    if (error != 0) {
        std::fprintf(stderr, "kivsimctl: %s\n",
                     error == plat::ERROR_DEVICE_NOT_CONNECTED ? "the device is unplugged"
                                                               : ("error " + std::to_string(error)).c_str());
        return kExitFailed;
    }
    text.resize(std::min<size_t>(bytes, text.size()));
    if (code == simusb::kList || code == simusb::kShow)
        std::fputs(text.c_str(), stdout);
    else
        std::printf("done\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    plat::CommandLine line(kProgram, argc, argv, "", kOptions);
    auto keyboard = simctl::Keyboard::Planar;
    for (int option; line.next(option);) {
        if (option == kUsbOption) keyboard = simctl::Keyboard::Usb;
    }
    if (line.exitStatus()) return *line.exitStatus();
    const Operands args = line.operands();
    if (args.empty()) return line.refuse("a command is needed: key, swipe, state, sio, usb or drawer");
    if (std::string_view(args[0]) == "usb") {
        if (keyboard == simctl::Keyboard::Usb)
            return line.refuse("--usb is for the keyboard commands, not usb");
        return usbCommand(line, args.subspan(1));
    }

    // The command line is checked whole before kivsim is asked anything.
    Request request;
    std::string why;
    const bool sio = std::string_view(args[0]) == "sio";
    if (sio && keyboard == simctl::Keyboard::Usb)
        return line.refuse("--usb is for the keyboard commands, not sio");
    if (std::string_view(args[0]) == "drawer") {
        if (keyboard == simctl::Keyboard::Usb)
            return line.refuse("--usb is for the keyboard commands, not drawer");
        if (!drawerRequest(args.subspan(1), request, why)) return line.refuse(why);
        if (!ask(request.code, request.input, request.output, false, "the terminal has no serial drawer"))
            return kExitFailed;
        printAnswer(request);
        return 0;
    }
    if (!(sio ? sioRequest(args.subspan(1), request, why) : keyboardRequest(args, keyboard, request, why)))
        return line.refuse(why);
    if (!ask(request.code, request.input, request.output, sio)) return kExitFailed;
    printAnswer(request);
    return 0;
}
