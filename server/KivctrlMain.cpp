// KIVCTRL, the device server.
#include <string>

#include "platform/base/CommandLine.h"
#include "server/ServerProgram.h"

namespace {

// The program's name, usage line and help text, which CommandLine uses for its help answer and its
// refusals.
constexpr plat::CommandLine::Program kProgram{
    "KIVCTRL", "usage: KIVCTRL\n",
    "The device server: finds the terminal's adapters and devices (on the simulated terminal, kivsim,\n"
    "when one runs) and serves the client programs of this user until SIGTERM, SIGINT or SIGHUP, or\n"
    "until kivmenu exit; its last line on standard error names who stopped it. One server runs per\n"
    "runtime directory; a second one ends at once (status 0).\n"
    "When kivsim ends under it, its devices go offline and the server stops (status 1), for a\n"
    "supervisor to start both again. Under a service manager (NOTIFY_SOCKET set) it reports READY=1\n"
    "and STOPPING=1.\n"
    "\n"
    "Files in the install root (the parent of the program's directory) switch it:\n"
    "  display.on   the status window on standard output (a mirror on a terminal, else plain lines)\n"
    "  debug.on     debug output, to log/kivctrl.log or to the file the flag file names\n"
    "  trace.on     the trace file log/kivtrace.log\n"
    "  process.on   each client request in the debug output\n"
    "  peek.on      a polling message loop\n"
    "  log/logging.on  the error log: each error event is appended to log/erYYMMDD.log (year, month\n"
    "               and day of the event, one file a day); looked for at every event, and once seen\n"
    "               kept on until the server stops. Without it events reach only the status window\n"
    "               and the debug output.\n"
    "Only the server's own user or root may stop it or switch its output (kivmenu exit, verbose and\n"
    "trace, WM_CLOSE, its trace and display messages); other users of its group are refused. Root\n"
    "too reaches a server of another user only as a member of its runtime directory's group: under\n"
    "the service set-up, sudo -g pos kivmenu exit (without it: \"this user (0) is not a member of its\n"
    "group\").\n"
    "The runtime directory is VESK_RUNTIME_DIR, else $XDG_RUNTIME_DIR/vesk, else /tmp/vesk-<uid>.\n"
    "\n"
    "Exit status: 0 after a stop, and for a second server; 1 when it cannot serve (the runtime\n"
    "directory refused, the instance lock KIVCTRL_LOCK not its to take, its window not to be made) or\n"
    "kivsim was lost; 2 for a wrong command line.\n"};

}  // namespace

int main(int argc, char** argv) {
    plat::CommandLine line(kProgram, argc, argv);
    // KIVCTRL defines no options of its own, so this loop has an empty body. It only walks the
    // command line, leaving help and any unknown option to CommandLine, which records the outcome
    // for exitStatus.
    for (int option; line.next(option);) {
    }
    // Set when CommandLine has already answered, for example after the help or a wrong option. The
    // help text gives status 2 for a wrong command line.
    if (line.exitStatus()) return *line.exitStatus();
    // Any operand is refused, and the message names the first one.
    if (!line.operands().empty())
        return line.refuse(std::string("takes no operand: '") + line.operands()[0] + "'");
    // RunKivctrl does the rest: the runtime directory, the instance lock, the window and serving
    // until a stop. Its return value is the process's exit status as the help text lists it.
    return RunKivctrl();
}
