// What processes left in the runtime directory when they died without their orderly end (a crash,
// SIGKILL), of every user, and what a user holds there beyond its share: the window socket
// "ui-<pid>.sock" of a process that no longer exists, the windows' files ("windows.<slot>") of processes
// that ended or that were never a process's (WindowDirectory::clearStale, which also removes the files a
// user other than the owner and root holds beyond its share of the members' slots), kivsim's socket when
// no kivsim serves, what another user made under a user's cash drawer claims folder name
// ("claims.<uid>", which only that user's own folder may hold), and the hidden folders a socket or a file is
// made in before it takes its name, left by one that died in the middle (StagingFolder::removeLeftBehind).
// The server, the directory's owner, removes them at its start and once a minute: under the sticky bit nobody
// else may remove another user's entries, and what a member's dead processes left would otherwise keep every
// other member out.
//
// A socket goes only when nobody can be behind it: the process it names is dead (a pid that lives again
// keeps it) or, for kivsim's, the lock every serving kivsim holds is free (without a lock file: nobody
// listens on the socket). Anything else stays as it is.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

class StaleSockets {
  public:
    // Removes them from `directory`, with `windowShare` windows' files at most for each member's user:
    // the names removed.
    static std::vector<std::string> Remove(const std::filesystem::path& directory, size_t windowShare);
    // The windows' files one user other than the owner and root may hold: VESK_WINDOWS_SHARE in the
    // server's environment, else plat::ui::kDefaultWindowShare.
    static size_t WindowShareSetting();
};
