// Who asked the server to stop, in the words of the line it ends with. A technician who reads the
// journal must tell the service's stop from a person's kivmenu exit or a stray WM_CLOSE, so the line
// names the sender the kernel reported for the message (SO_PEERCRED), never what the message says.
#pragma once

#include <cstdint>
#include <string>

enum class StopAsked {
    Close,         // WM_CLOSE
    ExitCommand,   // the menu's Exit command (kivmenu exit sends it)
    EndOfSession,  // WM_ENDSESSION at the end of the system
};

struct StopAsker {
    uint32_t pid = 0;  // 0: this process (its own window, its own menu)
    uint32_t uid = 0;
    std::string name;  // the sender's program name, empty when it could not be read
};

// The words after "stopped on " for a request `how` from `asker`; `parent` is this process's parent,
// the service launcher when kivstart started the server.
std::string DescribeStopRequest(StopAsked how, const StopAsker& asker, uint32_t parent);

// The same for the message the window procedure is serving now.
std::string CurrentStopRequest(StopAsked how);
