// One server per runtime directory: the instance lock (platform/ui/transport/InstanceLock.h) of the file
// "KIVCTRL_LOCK" there, held for the life of the process. The service launcher holds one of its own
// ("KIVSTART_LOCK") the same way, and takes the server's for a moment to learn whether a server already
// serves the directory. Both are the directory owner's: no member of a shared directory's group can
// open them, so none can hold them and keep the service from starting.
#pragma once

#include <filesystem>
#include <string>

#include "platform/ui/transport/InstanceLock.h"

class SingleInstanceLock {
  public:
    static constexpr const char* kFileName = "KIVCTRL_LOCK";
    static constexpr const char* kLauncherFileName = "KIVSTART_LOCK";

    using State = plat::ui::InstanceLock::State;

    explicit SingleInstanceLock(const std::filesystem::path& directory, const char* fileName = kFileName)
        : lock_(directory, fileName) {}

    State state() const { return lock_.state(); }
    // Whether another instance runs, as the program start asks it.
    bool AnotherInstanceRuns() const { return state() == State::HeldElsewhere; }
    // The lock's file, and why it could not be taken (OwnersOnly, Unavailable), to follow the file's name.
    const std::filesystem::path& path() const { return lock_.path(); }
    const std::string& reason() const { return lock_.reason(); }
    // The runtime directory's owner, whose lock it is.
    uid_t owner() const { return lock_.owner(); }

  private:
    plat::ui::InstanceLock lock_;
};
