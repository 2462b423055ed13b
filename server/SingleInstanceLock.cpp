#include "server/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

SingleInstanceLock::SingleInstanceLock(const std::filesystem::path& directory, const char* fileName) {
    // Readable and writable by the group as the runtime directory's sockets are, so that a second
    // server of another user of the group finds the lock taken rather than the file refused.
    fd_ = ::open((directory / fileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (fd_ < 0) {
        state_ = errno == EACCES || errno == EPERM ? State::HeldElsewhere : State::Unavailable;
        return;
    }
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        state_ = State::Held;
        return;
    }
    state_ = errno == EWOULDBLOCK ? State::HeldElsewhere : State::Unavailable;
    ::close(fd_);
    fd_ = -1;
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}
