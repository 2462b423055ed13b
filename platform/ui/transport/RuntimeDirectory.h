// Where this service keeps what processes share: the listening sockets and the machine-wide tables.
// VESK_RUNTIME_DIR when set, else $XDG_RUNTIME_DIR/vesk, else /tmp/vesk-<uid>.
//
// Whoever may write in the directory may read our messages or plant sockets and windows of their own,
// so it is used only when it is
// - a plain directory (not a symbolic link) that nobody outside its owner and group may write to, and
// - the calling user's own, or another user's whose group the caller is a member of, closed to everyone
//   else (no access for others at all) and writable by the group. That is how a store application
//   running as one user reaches a device server running as a service user: both name the server's
//   directory, and the application's user is a member of the server's group.
// Anything else is refused with ERROR_ACCESS_DENIED and a reason in words; a directory that is found is
// never changed. A missing directory is made: mode 01770 when VESK_RUNTIME_DIR names it (a directory
// to share with the group; the sticky bit keeps every user's entries its own, so that a member can
// neither delete nor rename the owner's socket and files), 0700 for the per-user defaults, which no
// other user would look for.
//
// Files made there get the directory's group (group()), whoever makes them, so that the owner and every
// member reach each other's sockets and the tables whoever made them first.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "platform/ui/Ui.h"

namespace plat::ui {

class RuntimeDirectory {
  public:
    // The directory of this process, resolved and checked once; empty with `error` when it is refused.
    static const std::filesystem::path& get(uint32_t& error);
    // Why get() refused the directory (error 0 when it did not).
    static const RuntimeDirectoryRefusal& refusal();
    // Whether a process of user `uid` may receive what we send: our own user or the directory's owner;
    // anyone at all when we own the directory (only its group gets in). False while it is refused.
    static bool trusts(uint32_t uid);
    // Whether every window of ours hears a process of user `uid`: our own user, the directory's owner or
    // root. Other users' messages reach only windows made to serve them (kServesOtherUsers), and their
    // WM_QUIT ends no loop. False for everyone else while the directory is refused.
    static bool hearsEverywhere(uint32_t uid);
    // The directory's owner ((uid_t)-1, nobody, while it is refused). The device server is always this user's
    // (only the owner takes its instance lock): whoever looks for the server, or hands it what only the
    // server may have, looks among this user's processes alone.
    static uid_t owner();
    // The directory's group, for the files we make there (valid once get() succeeded).
    static gid_t group();

    // Checks `path`, making it with `createMode` when missing: 0 or an error, with the reason in `why`.
    static uint32_t check(const std::filesystem::path& path, mode_t createMode, RuntimeDirectoryRefusal* why,
                          struct stat* found = nullptr);
};

}  // namespace plat::ui
