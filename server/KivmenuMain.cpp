// kivmenu: chooses an item of the running device server's window menu, as a click on it would. The
// server's window has no screen here, so this is how its menu is reached: "status" shows each device
// online or offline in the status window, "verbose" and "trace" switch the debug output and the trace
// file, "exit" stops the server. It says what it did on standard output, and on standard error why it
// did not: no server, a server that refused (only its own user or root may stop it or switch its
// output), or a status window nothing shows.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/requests/RequestEnvelope.h"
#include "platform/base/CommandLine.h"
#include "platform/base/InstallRoot.h"
#include "platform/ui/Ui.h"
#include "platform/ui/UiConstants.h"
#include "server/ServerMessages.h"

namespace {

constexpr plat::CommandLine::Program kProgram{
    "kivmenu", "usage: kivmenu status|verbose|trace|exit\n",
    "Chooses that item of the running device server's (KIVCTRL's) window menu:\n"
    "  status   each device online or offline, in the server's status window, and says where that\n"
    "           is seen: on the server's display, its standard output (display.on in the install\n"
    "           root, read at the server's start) or its debug file (log/kivctrl.log, or the file\n"
    "           debug.on names), which verbose opens\n"
    "  verbose  switches the debug output on or off, and prints its new state\n"
    "  trace    switches the trace file (log/kivtrace.log) on or off, and prints its new state\n"
    "  exit     stops the server\n"
    "Any user who may use the server may ask for its status; verbose, trace and exit are taken only\n"
    "from the server's own user or root. Root too reaches a server of another user only as a member\n"
    "of its runtime directory's group: under the service set-up, sudo -g pos kivmenu exit.\n"
    "\n"
    "Exit status: 0 when done, 1 when no server runs, it refused or did not take the command, or\n"
    "nothing shows its status window; 2 for a wrong command line.\n"};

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

int didNotTake() {
    std::fprintf(stderr, "kivmenu: the device server did not take the command\n");
    return 1;
}

// The server's debug file as its install tree names it: log/kivctrl.log, unless its debug.on names
// another file (relative to the tree's dll/, the server's current directory).
std::string debugFileName() {
    const std::filesystem::path root = plat::installRoot();
    return (root / "log" / "kivctrl.log").string() + ", unless " + (root / "debug.on").string() +
           " names another";
}

// Where the status window's lines are seen, as the server answered: empty when nowhere.
std::string statusSeenAt(uint32_t switches) {
    std::string seen;
    const auto add = [&seen](const char* place) {
        seen += (seen.empty() ? "" : " and ") + std::string(place);
    };
    if (switches & kStatusOnDisplay) add("in the server's status window on its display");
    if (switches & kStatusOnOutput) add("in the server's status window on its standard output");
    if (switches & kStatusInDebugFile) add(("in the server's debug file (" + debugFileName() + ")").c_str());
    return seen;
}

// No server window was found: where it was looked for, or why there was nowhere to look.
void sayNoServer() {
    uint32_t error = 0;
    const std::filesystem::path runtime = plat::uiRuntimeDirectory(&error);
    if (runtime.empty()) {
        const plat::RuntimeDirectoryRefusal refusal = plat::uiRuntimeDirectoryRefusal();
        std::fprintf(stderr, "kivmenu: no device server can be reached: the runtime directory %s %s\n",
                     refusal.path.c_str(), refusal.reason.c_str());
        return;
    }
    std::fprintf(stderr, "kivmenu: no device server is running in the runtime directory %s\n",
                 runtime.c_str());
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
        sayNoServer();
        return 1;
    }
    if (chosen->report == Report::Shown) {
        uint32_t switches = 0;
        if (!querySwitches(server, switches)) return didNotTake();
        const std::string seen = statusSeenAt(switches);
        if (seen.empty()) {
            // And what to do about it: the two ways to see the status from here.
            const std::filesystem::path root = plat::installRoot();
            std::fprintf(stderr,
                         "kivmenu: nothing shows the device server's status window: it has no display and no "
                         "status output (display.on), and no debug file is open; the status was not "
                         "shown. Run kivmenu verbose, which opens its debug file (%s), then kivmenu status "
                         "again; or put display.on in %s and start the server again, for its status window "
                         "on its standard output\n",
                         (root / "log" / "kivctrl.log").c_str(), root.c_str());
            return 1;
        }
        // Posted: the status lines must reach the status window, which takes no text while a sent
        // message is served.
        if (!plat::postMessage(server, plat::WM_COMMAND, chosen->command, 0)) return didNotTake();
        std::printf("status: shown %s\n", seen.c_str());
        return 0;
    }
    // Sent, not posted: the answer says whether the server took the command (0: refused), and a switch
    // has flipped when the send returns, so its new state can be asked.
    plat::LResult taken = 0;
    if (plat::trySendMessage(server, plat::WM_COMMAND, chosen->command, 0, taken) != 0) return didNotTake();
    if (taken == 0) {
        std::fprintf(stderr,
                     "kivmenu: the device server refused %s: only its own user or root may stop it or "
                     "switch its output\n",
                     chosen->name);
        return 1;
    }
    if (chosen->report == Report::Stopping) {
        std::printf("exit: the device server stops\n");
        return 0;
    }
    uint32_t switches = 0;
    if (!querySwitches(server, switches)) return didNotTake();
    if (chosen->report == Report::Verbose) {
        std::printf("verbose: %s\n", onOff((switches & kSwitchVerbose) != 0));
    } else {
        std::printf("trace: %s\n", onOff((switches & kSwitchTrace) != 0));
    }
    return 0;
}
