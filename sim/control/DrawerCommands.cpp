// kivsimctl's drawer commands: the serial cash drawer behind its pseudo-terminal, its state asked or its
// drawers, its answers and its delay changed by hand.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "sim/control/KivsimCtl.h"

namespace kivsimctl {

namespace {

// Drawers are numbered 1 and 2, the values SerialDrawerChange.drawer takes for Close, Unplug and
// Plug. With hex false, "drawer close 3" is refused as "DRAWER: '3' is not within 1-2".
constexpr NumberOperand kDrawer{"DRAWER", 1, 2, false};
// The upper bound is simctl::kMaxSerialDrawerDelayMs, so "delay 600001" is refused here and kivsim
// is never asked.
constexpr NumberOperand kDelay{"delay MS", 0, simctl::kMaxSerialDrawerDelayMs, false};

// "drawer COMMAND ..." without the "drawer"; false with `why` for a wrong operand.
bool drawerRequest(Operands args, Request& request, std::string& why) {
    if (args.empty()) {
        why = "drawer: a command is needed: state, close, unplug, plug, mute, unmute or delay";
        return false;
    }
    const std::string_view command = args[0];
    const Operands operands = args.subspan(1);
    using Action = simctl::SerialDrawerAction;
    // Value-initialised, so drawer stays 0 for mute, unmute and delay, delayMs stays 0 for every
    // action but SetDelay, and the reserved bytes stay 0, as the record requires.
    simctl::SerialDrawerChange change{};
    // Passes only when exactly one operand follows the command. With none, `why` names the operand
    // ("close: DRAWER is missing"); with more, it says there are too many.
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
    // "state" sends no input and sizes the output for a SerialDrawerState. It returns here, so it
    // never reaches the kSetSerialDrawer code below.
    if (command == "state") {
        if (!none()) return false;
        request.code = simctl::kQuerySerialDrawer;
        request.output.resize(sizeof(simctl::SerialDrawerState));
        return true;
    } else if (command == "close" || command == "unplug" || command == "plug") {
        // Short-circuit order matters: operands[0] is read only after one() has confirmed that it
        // exists.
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
    // Every change branch falls through to here and sends the same record type.
    request.code = simctl::kSetSerialDrawer;
    request.input = bytesOf(change);
    // ask passes the output vector's size as the output length, so it must be sized before the
    // request.
    request.output.resize(sizeof(simctl::SerialDrawerResult));
    return true;
}

void printSerialDrawerState(const simctl::SerialDrawerState& s) {
    // The path is NUL-padded but may fill all 64 bytes with no terminator; strnlen keeps the read
    // inside the array.
    const std::string path(s.path, strnlen(s.path, sizeof s.path));
    std::printf("port COM%u\ndevice %s\nstatus 0x%02X\n", s.port, path.c_str(), s.status);
    for (int i = 0; i < 2; ++i) {
        const uint8_t d = s.drawer[i];
        // The present bit is tested first, so a drawer that is absent is never printed as open or
        // closed.
        std::printf("drawer %d %s\n", i + 1,
                    !(d & simctl::kDrawerPresent) ? "absent"
                    : (d & simctl::kDrawerOpen)   ? "open"
                                                  : "closed");
    }
    std::printf("reporting %s\nmuted %s\ndelay %u ms\nbytes received %u\n", (s.status & 0x04) ? "on" : "off",
                s.muted ? "yes" : "no", s.delayMs, s.bytesReceived);
}

// What the control device answered, on standard output.
void printDrawerAnswer(const Request& request) {
    // The code drawerRequest chose tells which record the output holds: a state for a query, a
    // result for a change.
    if (request.code == simctl::kQuerySerialDrawer) {
        simctl::SerialDrawerState state;
        std::memcpy(&state, request.output.data(), sizeof state);
        printSerialDrawerState(state);
        return;
    }
    simctl::SerialDrawerResult result;
    std::memcpy(&result, request.output.data(), sizeof result);
    // Any outcome other than Done is printed as unchanged.
    std::printf("%s\n", result.outcome == static_cast<uint32_t>(simctl::SerialDrawerOutcome::Done)
                            ? "done"
                            : "unchanged: it was so already");
}

}  // namespace

int drawerCommand(const plat::CommandLine& line, Operands args) {
    Request request;
    std::string why;
    // The command line is checked whole before kivsim is reached, so a wrong operand never
    // connects.
    if (!drawerRequest(args, request, why)) return line.refuse(why);
    // With sio false, ERROR_DEVICE_NOT_CONNECTED is worded with the drawer-specific text given
    // here.
    if (!ask(request.code, request.input, request.output, false, "the terminal has no serial drawer"))
        return kExitFailed;
    printDrawerAnswer(request);
    return 0;
}

}  // namespace kivsimctl
