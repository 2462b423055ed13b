// kivstart, the service that starts the device layer at boot (server/kivstart/ServiceLauncher.h).
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/CommandLine.h"
#include "server/kivstart/ServiceLauncher.h"

namespace {

// The name, usage line and help text that plat::CommandLine is given; the help states the exit
// statuses that main and ServiceLauncher produce.
constexpr plat::CommandLine::Program kProgram{
    "kivstart", "usage: kivstart [--keyboard-wait SECONDS]\n",
    "The service that starts the device layer at boot (the unit kivstart.service runs it under systemd):\n"
    "from its own directory it starts the keyboard set-up utility KIVTORVA and waits for it, then the\n"
    "UPS monitor KIVUPSBG, then the device server KIVCTRL, and reports the service running once the\n"
    "server serves. A program that is missing is passed over, but for the server. SIGTERM, SIGINT or\n"
    "SIGHUP stops the service: the window of the server it started is closed, the others it started are\n"
    "ended, and kivstart ends once they all have (a program still there after 3.5 s is killed). A server\n"
    "that ends on its own stops the service too. It starts nothing while a server already serves its\n"
    "runtime directory or another kivstart runs for it. Under systemd (NOTIFY_SOCKET set) it reports its\n"
    "status, READY=1 once the server serves and STOPPING=1 when it stops; the programs it starts do not\n"
    "get NOTIFY_SOCKET. Without it, it runs the same way as a plain program. It writes one line on\n"
    "standard error when the service runs (the programs it started, the server's process) and one when it\n"
    "stops (the signal and who sent it).\n"
    "  --keyboard-wait SECONDS  how long the start waits for KIVTORVA before it goes on without it\n"
    "                           (default 300)\n"
    "\n"
    "Exit status: 0 after a stop; 1 when it starts nothing (its runtime directory refused, a server\n"
    "already serving it, another kivstart running) or the server ended on its own or never served, said\n"
    "on standard error; the error number (1 when it does not fit) when the server cannot be started or\n"
    "the service cannot run, said on standard output; 2 for a wrong command line.\n"};

// The only option the command line knows.
constexpr option kOptions[] = {
    {"keyboard-wait", required_argument, nullptr, 'k'},
};

}  // namespace

int main(int argc, char** argv) {
    ServiceLauncher::Options options;
    plat::CommandLine line(kProgram, argc, argv, "", kOptions);
    // Each option the line yields is taken as --keyboard-wait, the only one kOptions names.
    for (int option; line.next(option);) {
        char* end = nullptr;
        // errno is cleared because strtoul only sets it on a failure, here a value beyond unsigned
        // long.
        errno = 0;
        const unsigned long seconds = std::strtoul(line.argument(), &end, 10);
        // Refused: an empty argument, trailing characters, a range error, or more than UINT_MAX /
        // 1000 - 1 seconds (4294966 with a 32-bit unsigned int), so the milliseconds below stay
        // within uint32_t.
        if (*line.argument() == '\0' || *end != '\0' || errno != 0 || seconds > UINT_MAX / 1000 - 1)
            return line.refuse(std::string("--keyboard-wait: not a number of seconds: '") + line.argument() +
                               "'");
        options.keyboardWaitMs = static_cast<uint32_t>(seconds * 1000);
    }
    // A status the command line already settled ends main with it, before anything starts.
    if (line.exitStatus()) return *line.exitStatus();
    if (!line.operands().empty())
        return line.refuse(std::string("takes no operand: '") + line.operands()[0] + "'");

    std::error_code error;
    // The launcher's own path; its directory is where ServiceLauncher looks for KIVTORVA, KIVUPSBG
    // and KIVCTRL.
    options.programFile = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fprintf(stderr, "kivstart: its own program file cannot be found: %s\n", error.message().c_str());
        return 1;
    }
    // Run returns only when the service has ended, and its value is the exit status.
    ServiceLauncher launcher(std::move(options));
    return launcher.Run();
}
