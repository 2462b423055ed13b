// One instance of a program per runtime directory: an advisory lock (flock) on a file there, taken
// without waiting and held for the object's life (the kernel drops it when the process ends, however it
// ends). The device server, the service launcher and kivsim each hold one.
//
// flock needs nothing but an open descriptor, so whoever can open the file can hold the lock, and with it
// keep the program from starting. The lock is therefore the directory owner's alone:
// - only the directory's owner takes it; a process of another user (a member of a shared directory's
//   group) is told that it may not;
// - the file is the owner's, mode 0600: nobody else can open it, so nobody else can hold it;
// - anything else under the name (a file another user made, one open to the group as older versions
//   made them, a symbolic link, something that is not a plain file) is no lock of ours: it is removed and
//   our own file made in its place. A process that held the old one holds nothing that counts.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/UniqueFd.h"

namespace plat::ui {

class InstanceLock {
  public:
    enum class State {
        Held,           // this object holds the lock
        HeldElsewhere,  // another process of the directory's owner holds it
        OwnersOnly,     // this process is not the directory's owner (owner()); reason() says so
        Unavailable,    // it could not be taken: reason() says why
    };

    InstanceLock(const std::filesystem::path& directory, std::string_view name);
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State state() const { return state_; }
    const std::filesystem::path& path() const { return path_; }
    // Why it is OwnersOnly or Unavailable, to follow the file's name: "cannot be opened: Permission
    // denied".
    const std::string& reason() const { return reason_; }
    // The directory's owner (once the directory could be examined).
    uid_t owner() const { return owner_; }

  private:
    void take(int dir);

    std::filesystem::path path_;
    UniqueFd fd_;
    State state_ = State::Unavailable;
    std::string reason_;
    uid_t owner_ = static_cast<uid_t>(-1);
};

}  // namespace plat::ui
