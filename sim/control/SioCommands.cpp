// kivsimctl's SIO commands: a device on an SIO link, named by its card, port and address: a key pressed,
// a drawer closed, a printer's flags and faults, the device's state, how its link misbehaves, its power
// and its cable.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "sim/control/KivsimCtl.h"
#include "sim/kivsim/TerminalDescription.h"
#include "sim/sio/LinkScript.h"

namespace kivsimctl {

namespace {

// Limits that number() checks a CARD operand against; a value outside them makes sioRequest fail
// with `why`, so card 0 is refused before any request is built.
constexpr NumberOperand kCard{"CARD", 1, 8, false};
constexpr NumberOperand kAddress{"ADDRESS", 0, 0x7F, true};
// Two printer flag bits: printSioState reads bit 1 as paper out and bit 2 as cover open, so 3 sets
// both and 4 is refused.
constexpr NumberOperand kFlags{"flags FLAGS", 0, 3, false};
constexpr NumberOperand kUnits{"fail UNITS", 0, 1000, false};
// The most printed bytes a state query may ask for; a larger count is refused while the command
// line is checked.
constexpr NumberOperand kBytes{"state BYTES", 0, simctl::kMaxSioPrinted, false};

// Outcome codes other than the four named here print as "done".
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
        // Printable ASCII is shown as it is, except the quote and the backslash, so the quoted
        // text stays unambiguous: a quote prints as \x22 and a line feed as \x0A.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            std::putchar(c);
        } else {
            std::printf("\\x%02X", c);
        }
    }
    std::printf("\"\n");
}

void printSioState(const simctl::SioDeviceState& s, const uint8_t* printed) {
    // Turns each one-byte flag of the state into the word printed after its name.
    const auto yes = [](uint8_t b) { return b ? "yes" : "no"; };
    std::printf("model %s\nidentified %s\nconnected %s\nplugged %s\n", modelText(s.model), yes(s.identified),
                yes(s.connected), yes(s.plugged));
    std::printf(
        "frames received %u\nhost faults %u\nin sequence %u\nhost repeats %u\nrejects %u\n"
        "power-on resets %u\ndata sent %u\nresends %u\nacknowledged %u\nidentifies %u\nmalformed %u\n",
        s.framesReceived, s.hostFaults, s.inSequence, s.hostRepeats, s.rejects, s.powerOnResets, s.dataSent,
        s.resends, s.acknowledged, s.identifies, s.malformed);
    // Only four models add lines of their own; recording, echo and unknown models print the shared
    // counters alone.
    switch (static_cast<simctl::SioModel>(s.model)) {
        case simctl::SioModel::Keyboard:
            std::printf("keys pressed %u\nkeys dropped %u\nkeys waiting %u\n", s.keysPressed, s.keysDropped,
                        s.keysWaiting);
            break;
        case simctl::SioModel::Display:
            std::printf("texts shown %u\ntext ", s.textsShown);
            // textLength is cut to the size of the text array, so a length larger than the array
            // cannot read past it.
            printQuoted(s.text, std::min<size_t>(s.textLength, sizeof s.text));
            break;
        case simctl::SioModel::Printer:
            // Each set bit adds its word, so flags 0x02 prints as "flags 0x02 cover open".
            std::printf("flags 0x%02X%s%s\nbytes printed %llu\nlast printed ", s.printerFlags,
                        (s.printerFlags & 1) ? " paper out" : "", (s.printerFlags & 2) ? " cover open" : "",
                        static_cast<unsigned long long>(s.bytesPrinted));
            // printedLength was already cut by printSioAnswer to the bytes that fit in the output
            // buffer after the state record.
            printQuoted(printed, s.printedLength);
            break;
        case simctl::SioModel::Drawer:
            std::printf("drawer %s\nopens %u\n", s.drawerOpen ? "open" : "closed", s.drawerOpens);
            break;
        default:
            break;
    }
}

// "sio CARD PORT ADDRESS COMMAND ..." without the "sio"; false with `why` for a wrong operand.
bool sioRequest(Operands args, Request& request, std::string& why) {
    // The place needs three operands and the command a fourth, so fewer than four args cannot name
    // a request.
    if (args.size() < 4) {
        why = "sio: CARD, PORT, ADDRESS and a command are needed";
        return false;
    }
    unsigned long card = 0, port = 0, address = 0;
    if (!number(args[0], kCard, card, why)) return false;
    // PORT is read with parseNumber rather than number() because it allows only two values, 0x11
    // and 0x22, and no range.
    if (!parseNumber(args[1], port) || (port != 0x11 && port != 0x22)) {
        why = std::string("PORT: '") + args[1] + "' is neither 0x11 nor 0x22";
        return false;
    }
    if (!number(args[2], kAddress, address, why)) return false;
    const simctl::SioPlace place{static_cast<uint8_t>(card), static_cast<uint8_t>(port),
                                 static_cast<uint8_t>(address), 0};
    const std::string_view command = args[3];
    const Operands operands = args.subspan(4);
    // Checks that the operands after the command number between least and most, setting `why`
    // otherwise: "close x" gives "close takes no operand", a bare "flags" gives "flags: FLAGS is
    // missing", and "flags 1 2" gives "flags: too many operands".
    const auto count = [&](size_t least, size_t most, const char* operandNames) {
        if (operands.size() >= least && operands.size() <= most) return true;
        why = std::string(command) + (most == 0 ? " takes no operand"
                                      : operands.size() < least
                                          ? ": " + std::string(operandNames) + " is missing"
                                          : ": too many operands");
        return false;
    };

    // Every command answers with an SioResult except "state", which makes the output larger below.
    request.output.resize(sizeof(simctl::SioResult));
    if (command == "key") {
        unsigned long key = 0, shift = 0;
        // The short-circuit reads operands[0] only after count has confirmed there is one; SHIFT
        // is optional and stays 0.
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
        // Without a BYTES operand the query asks for up to 256 printed bytes.
        unsigned long bytes = 256;
        if (!count(0, 1, "") || (operands.size() == 1 && !number(operands[0], kBytes, bytes, why)))
            return false;
        request.code = simctl::kQuerySioDevice;
        request.input = bytesOf(simctl::SioQuery{place, static_cast<uint16_t>(bytes), 0});
        // Room for the state record followed by up to `bytes` printed bytes, which printSioAnswer
        // splits again.
        request.output.resize(sizeof(simctl::SioDeviceState) + bytes);
    } else if (command == "script") {
        // SIZE_MAX lets a script have any number of words after the first.
        if (!count(1, SIZE_MAX, "WORD")) return false;
        sim::sio::LinkScript script;
        // A lone "none" skips parsing, so the record is built from a default-constructed
        // LinkScript.
        if (!(operands.size() == 1 && std::string_view(operands[0]) == "none")) {
            std::string words;
            // The operands are joined with single spaces, so "script a b" reaches parseLinkScript
            // as "a b".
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
        // Zero-initialised, so any field of SioScript not copied below is sent as zero.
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
        // Each word maps to one power action; anything reaching the last branch is "replug".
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

// What the control device answered, on standard output.
void printSioAnswer(const Request& request) {
    // A state answer holds an SioDeviceState followed by the printed bytes.
    if (request.code == simctl::kQuerySioDevice) {
        simctl::SioDeviceState state;
        std::memcpy(&state, request.output.data(), sizeof state);
        // printedLength is cut to the room left after the state in the output buffer: with output
        // sized for the state plus 16 bytes and a reported length of 40, only 16 bytes are
        // printed.
        state.printedLength = static_cast<uint16_t>(
            std::min<size_t>(state.printedLength, request.output.size() - sizeof(simctl::SioDeviceState)));
        printSioState(state, request.output.data() + sizeof state);
        return;
    }
    simctl::SioResult result;
    std::memcpy(&result, request.output.data(), sizeof result);
    // Only the Sent outcome counts as a change; power commands print "unchanged" for every other
    // outcome.
    const bool changed = result.outcome == static_cast<uint32_t>(simctl::SioOutcome::Sent);
    if (request.code == simctl::kSetSioScript) {
        std::printf("script set\n");
    } else if (request.code == simctl::kSetSioPower) {
        std::printf("%s\n", changed ? "done" : "unchanged: it was so already");
    } else {
        std::printf("%s\n", sioOutcomeText(result.outcome));
    }
}

}  // namespace

// A wrongly written line goes back through line.refuse and a failed request gives kExitFailed; the
// keyboard test expects exit 2 for the first and 1 for the second.
int sioCommand(const plat::CommandLine& line, Operands args) {
    Request request;
    std::string why;
    if (!sioRequest(args, request, why)) return line.refuse(why);
    if (!ask(request.code, request.input, request.output, true)) return kExitFailed;
    printSioAnswer(request);
    return 0;
}

}  // namespace kivsimctl
