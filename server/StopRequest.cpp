/*
 * Turns the kernel-reported sender of a stop message into the words of the server's last line.
 * CurrentStopRequest reads the sender's pid, uid and program name from the platform.
 * DescribeStopRequest picks the wording by the kind of request, by pid 0 for the process itself,
 * and by the parent pid for the launcher.
 */
#include "server/StopRequest.h"

#include <unistd.h>

#include "platform/process/ProcessControl.h"
#include "platform/ui/Ui.h"

namespace {

// For example, name kivmenu, pid 42 and uid 1000 give "kivmenu (pid 42) of user 1000"; a name that
// could not be read reads "a process".
std::string Sender(const StopAsker& asker) {
    return (asker.name.empty() ? std::string("a process") : asker.name) + " (pid " +
           std::to_string(asker.pid) + ") of user " + std::to_string(asker.uid);
}

}  // namespace

std::string DescribeStopRequest(StopAsked how, const StopAsker& asker, uint32_t parent) {
    switch (how) {
        case StopAsked::EndOfSession:
            return "the end of the system's session (WM_ENDSESSION)";
        case StopAsked::ExitCommand:
            if (asker.pid == 0) return "the Exit command of its window's menu";
            return "the Exit command from " + Sender(asker);
        case StopAsked::Close:
            break;
    }
    if (asker.pid == 0) return "a close of its window";
    // The launcher that started the server closes its window when the service stops; its own line
    // says on what.
    if (asker.pid == parent && asker.name == "kivstart")
        return "a WM_CLOSE from its service launcher kivstart (pid " + std::to_string(asker.pid) +
               "), which stops the service";
    return "a WM_CLOSE from " + Sender(asker);
}

std::string CurrentStopRequest(StopAsked how) {
    StopAsker asker;
    asker.pid = plat::currentSenderPid();
    // For the process's own messages the uid and name stay 0 and empty.
    if (asker.pid != 0) {
        asker.uid = plat::currentSenderUid();
        asker.name = plat::processName(static_cast<pid_t>(asker.pid));
    }
    return DescribeStopRequest(how, asker, static_cast<uint32_t>(::getppid()));
}
