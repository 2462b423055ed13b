// kivmenu: chooses an item of the running device server's window menu, as a click on it would. The
// server's window has no screen here, so this is how its menu is reached: "status" shows each device
// online or offline in the status window, "verbose" and "trace" switch the debug output and the trace
// file, "exit" stops the server. It says what it did on standard output.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/requests/RequestEnvelope.h"
#include "platform/base/CommandLine.h"
#include "platform/ui/Ui.h"
#include "platform/ui/UiConstants.h"
#include "server/ServerMessages.h"

namespace {

constexpr plat::CommandLine::Program kProgram{
    "kivmenu", "usage: kivmenu status|verbose|trace|exit\n",
    "Chooses that item of the running device server's (KIVCTRL's) window menu:\n"
    "  status   each device online or offline, in the server's status window (on its output)\n"
    "  verbose  switches the debug output on or off, and prints its new state\n"
    "  trace    switches the trace file (log/kivtrace.log) on or off, and prints its new state\n"
    "  exit     stops the server\n"
    "\n"
    "Exit status: 0 when done, 1 when no server runs or it did not take the command, 2 for a wrong\n"
    "command line.\n"};

enum class Report { Shown, Verbose, Trace, Stopping };

struct MenuItem {
    const char* name;
    uint16_t command;
    Report report;
};

constexpr MenuItem kItems[] = {
    {"status", IDM_STATUS, Report::Shown},
    {"verbose", IDM_VERBOSE, Report::Verbose},
    {"trace", IDM_TRACE, Report::Trace},
    {"exit", IDM_EXIT, Report::Stopping},
};

const char* onOff(bool on) {
    return on ? "on" : "off";
}

// The switches as the server has them now; false when it did not answer.
bool querySwitches(plat::Hwnd server, uint32_t& switches) {
    plat::LResult answer = 0;
    if (plat::trySendMessage(server, KIVCTRL_QUERY_SWITCHES, 0, 0, answer) != 0) return false;
    switches = static_cast<uint32_t>(answer);
    return (switches & kSwitchesAnswered) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    plat::CommandLine line(kProgram, argc, argv);
    for (int option; line.next(option);) {
    }
    if (line.exitStatus()) return *line.exitStatus();
    const auto operands = line.operands();
    if (operands.size() != 1)
        return line.refuse(operands.empty() ? "which item? status, verbose, trace or exit" : "one item only");
    const MenuItem* chosen = nullptr;
    for (const MenuItem& item : kItems) {
        if (std::strcmp(operands[0], item.name) == 0) chosen = &item;
    }
    if (chosen == nullptr)
        return line.refuse(std::string("'") + operands[0] +
                           "' is no item of the menu: status, verbose, trace or exit");

    // The server is the runtime directory owner's: a window of its class and title that a member of the
    // directory's group entered is none of the server's, and gets none of its commands.
    const plat::Hwnd server = plat::findWindowOfDirectoryOwner(kServerWindowClass, kServerWindowTitle);
    if (server == 0) {
        std::fprintf(stderr, "kivmenu: no device server is running\n");
        return 1;
    }
    if (chosen->report == Report::Verbose || chosen->report == Report::Trace) {
        // Sent, not posted: the switch has flipped when the send returns, so its new state can be asked.
        plat::LResult ignored = 0;
        uint32_t switches = 0;
        if (plat::trySendMessage(server, plat::WM_COMMAND, chosen->command, 0, ignored) != 0 ||
            !querySwitches(server, switches)) {
            std::fprintf(stderr, "kivmenu: the device server did not take the command\n");
            return 1;
        }
        if (chosen->report == Report::Verbose) {
            std::printf("verbose: %s\n", onOff((switches & kSwitchVerbose) != 0));
        } else {
            std::printf("trace: %s\n", onOff((switches & kSwitchTrace) != 0));
        }
        return 0;
    }
    // Posted: the status lines must reach the status window, which takes no text while a sent message
    // is served; the exit ends the server's loop.
    if (!plat::postMessage(server, plat::WM_COMMAND, chosen->command, 0)) {
        std::fprintf(stderr, "kivmenu: the device server did not take the command\n");
        return 1;
    }
    std::printf(chosen->report == Report::Shown ? "status: shown in the server's status window\n"
                                                : "exit: the device server stops\n");
    return 0;
}
