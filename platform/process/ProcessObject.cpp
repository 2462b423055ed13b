#include "platform/process/ProcessObject.h"

#include <unistd.h>

#include "platform/process/ChildReaper.h"

namespace plat {

ProcessObject::~ProcessObject() {
    if (pidfd_ < 0) return;
    if (!ended()) {
        ChildReaper::instance().adopt(pidfd_);
        return;
    }
    close(pidfd_);
}

void ProcessObject::attach(pid_t pid, int pidfd) {
    std::lock_guard guard(lock_);
    pid_ = pid;
    pidfd_ = pidfd;
}

bool ProcessObject::ended(uint32_t* exitCode) {
    std::lock_guard guard(lock_);
    // Reaped once only: after that the id may already belong to another process.
    if (!ended_ && pidfd_ >= 0) ended_ = reapIfEnded(pidfd_, &exitCode_);
    if (ended_ && exitCode) *exitCode = exitCode_;
    return ended_;
}

}  // namespace plat
