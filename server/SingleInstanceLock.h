// One server per runtime directory: an advisory lock on the file "KIVCTRL_LOCK" there, held for the
// life of the process (the kernel drops it when the process ends, however it ends). The service launcher
// holds one of its own ("KIVSTART_LOCK") the same way, and takes the server's for a moment to learn
// whether a server already serves the directory.
#pragma once

#include <filesystem>

class SingleInstanceLock {
  public:
    static constexpr const char* kFileName = "KIVCTRL_LOCK";
    static constexpr const char* kLauncherFileName = "KIVSTART_LOCK";

    enum class State {
        Held,           // this object holds the lock
        HeldElsewhere,  // another server holds it, or the file may not be opened (access denied)
        Unavailable,    // the file could not be opened for another reason; nothing is known
    };

    explicit SingleInstanceLock(const std::filesystem::path& directory, const char* fileName = kFileName);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    State state() const { return state_; }
    // Whether another instance runs, as the program start asks it.
    bool AnotherInstanceRuns() const { return state_ == State::HeldElsewhere; }

  private:
    int fd_ = -1;
    State state_ = State::Unavailable;
};
