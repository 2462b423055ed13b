// kivsimctl's keyboard commands: a key pressed, a card drawn or the state asked of the system board's POS
// keyboard or, with --usb, of the USB POS keyboard.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "sim/control/KivsimCtl.h"

namespace kivsimctl {

namespace {

// A value outside the four named outcomes falls past the switch and prints "done".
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

void printState(const simctl::KeyboardState& s) {
    std::printf("leds 0x%02X\nclick %u\nenabled %s\n", s.leds, s.click, s.enabled ? "yes" : "no");
    std::printf("double keys");
    // Prints each pair as "first+second" on the "double keys" line, e.g. " 12+13"; no pairs leaves
    // the line with its label only.
    for (unsigned i = 0; i < s.doubleKeyPairs; ++i)
        std::printf(" %u+%u", s.doubleKeys[2 * i], s.doubleKeys[2 * i + 1]);
    std::printf("\nqueued %u\nwaiting reads %u\ndropped %u\nignored %u\n", s.queued, s.waitingReads,
                s.dropped, s.ignored);
    std::printf("mouse %s\nkeys held %s\ncode %s\ncode updates %u\nlast image %u bytes\nlast request %u\n",
                s.mouseEnabled ? "enabled" : "disabled", s.keysHeld ? "yes" : "no",
                s.codeCurrent ? "current" : "needed", s.codeUpdates, s.imageLength, s.lastRequest);
}

// "key ...", "swipe ..." or "state" for one keyboard; false with `why` for a wrong operand.
bool keyboardRequest(Operands args, simctl::Keyboard keyboard, Request& request, std::string& why) {
    // Reading args[0] without a check relies on main, which refuses an empty operand list before
    // it calls keyboardCommand.
    const std::string_view command = args[0];
    const Operands operands = args.subspan(1);
    if (command == "key") {
        unsigned long key = 0, shift = 0;
        // "key" takes NUMBER and an optional SHIFT: one or two operands, nothing else.
        if (operands.empty() || operands.size() > 2) {
            why = operands.empty() ? "key: NUMBER is missing" : "key: too many operands";
            return false;
        }
        // SHIFT stays 0 when it is omitted. "key 5" sends key 5 with shift 0, and "key 5 4" is
        // refused with "SHIFT: '4' is not within 0-3".
        if (!number(operands[0], kKey, key, why) ||
            (operands.size() == 2 && !number(operands[1], kShift, shift, why)))
            return false;
        request.code = simctl::kInjectKey;
        // The keyboard byte comes from --usb (0 planar, 1 USB); the reserved byte is 0.
        request.input = bytesOf(simctl::InjectKey{static_cast<uint8_t>(keyboard), static_cast<uint8_t>(key),
                                                  static_cast<uint8_t>(shift), 0});
        request.output.resize(sizeof(simctl::InjectResult));
    } else if (command == "swipe") {
        if (operands.size() != 1) {
            why = operands.empty() ? "swipe: TEXT is missing" : "swipe: one TEXT only (quote it)";
            return false;
        }
        const std::string_view text = operands[0];
        // The text must be 1 to kbd::kMaxInputData characters, which also keeps its length within
        // the uint16_t below.
        if (text.empty() || text.size() > kbd::kMaxInputData) {
            why = "swipe TEXT: " + std::to_string(text.size()) + " characters are not within 1-" +
                  std::to_string(kbd::kMaxInputData);
            return false;
        }
        const uint16_t length = static_cast<uint16_t>(text.size());
        // Only the zero-filled header plus the text is sent, not the whole InjectSwipe record. For
        // example, "swipe ABC" sends 4 + 3 = 7 bytes, which the device accepts.
        request.input.assign(simctl::kSwipeHeaderSize, 0);
        request.input[0] = static_cast<uint8_t>(keyboard);
        // The length is copied into its field's offset in the header, behind the keyboard byte and
        // the zero reserved byte.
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
        // The {} zeroes KeyboardQuery's reserved bytes.
        request.input = bytesOf(simctl::KeyboardQuery{static_cast<uint8_t>(keyboard), {}});
        request.output.resize(sizeof(simctl::KeyboardState));
    } else {
        // main sends every unknown first word here, so the message lists all the command words,
        // the other families included.
        why = "'" + std::string(command) + "' is no command: key, swipe, state, sio, usb or drawer";
        return false;
    }
    return true;
}

// What the control device answered, on standard output.
void printKeyboardAnswer(const Request& request) {
    // As in the drawer commands, the request code tells whether the output holds a state record or
    // an inject result.
    if (request.code == simctl::kQueryKeyboard) {
        simctl::KeyboardState state;
        std::memcpy(&state, request.output.data(), sizeof state);
        printState(state);
        return;
    }
    simctl::InjectResult result;
    std::memcpy(&result, request.output.data(), sizeof result);
    std::printf("%s\n", outcomeText(result.outcome));
}

}  // namespace

int keyboardCommand(const plat::CommandLine& line, Operands args, simctl::Keyboard keyboard) {
    Request request;
    std::string why;
    if (!keyboardRequest(args, keyboard, request, why)) return line.refuse(why);
    // With sio false and no `missing` text, ERROR_DEVICE_NOT_CONNECTED reads "the terminal has no
    // such keyboard".
    if (!ask(request.code, request.input, request.output, false)) return kExitFailed;
    printKeyboardAnswer(request);
    return 0;
}

}  // namespace kivsimctl
