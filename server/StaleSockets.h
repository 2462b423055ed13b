// Sockets that processes of this user left in the runtime directory when they died without their
// orderly end (a crash, SIGKILL): the window socket "ui-<pid>.sock" of a process that no longer exists,
// the file of its windows ("windows.<slot>", which names its process), kivsim's socket when no kivsim
// serves, and the hidden folders a socket or a file is made in before it takes its name, left by one
// that died in the middle (StagingFolder::removeLeftBehind). The server removes them at its start, so
// that the directory shows who is really there.
//
// A file goes only when nobody can be behind it: it is a socket, this user owns it, and the process it
// names is dead (a pid that lives again keeps it) or, for kivsim's, the lock every serving kivsim holds
// is free (without a lock file: nobody listens on the socket). Anything else stays as it is.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class StaleSockets {
  public:
    // Removes them from `directory`: the names removed.
    static std::vector<std::string> Remove(const std::filesystem::path& directory);
};
