#include "platform/base/OwnLogFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>

#include "platform/base/UniqueFd.h"

namespace plat {

namespace {

// Each refused name is said once: a log opened for every event would otherwise say it at every event.
void sayRefused(const std::filesystem::path& path, const std::string& why) {
    static std::mutex lock;
    static std::set<std::string>* said = new std::set<std::string>;  // outlives every static writer
    {
        std::lock_guard guard(lock);
        if (!said->insert(path.string()).second) return;
    }
    std::fprintf(stderr, "%s: log file %s is not written: %s\n", program_invocation_short_name, path.c_str(),
                 why.c_str());
}

std::string whyNotOwn(const std::filesystem::path& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return "it is not a plain file";
    if (st.st_uid != ::geteuid())
        return "it belongs to user " + std::to_string(st.st_uid) + ", not to user " +
               std::to_string(::geteuid());
    // Earlier versions left their logs open to the group (the units' UMask=0007): the line says how to
    // mend such a file, which is the owner's to take back.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "others than its owner may write it (as earlier versions left their logs); 'chmod go-w " +
               path.string() + "' mends it (scripts/install-service does so for the service's log/)";
    return {};
}

}  // namespace

int openOwnLog(const std::filesystem::path& path, LogStart start, mode_t mode) {
    // Never emptied at the open: what is found there is examined first. The open never blocks (a FIFO
    // nobody reads) and never makes a terminal ours.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (start == LogStart::Append) flags |= O_APPEND;
    int opened;
    do {
        opened = ::open(path.c_str(), flags, mode & 0644);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        const int error = errno;
        struct stat st {};
        // O_NOFOLLOW fails with ELOOP on a link; a FIFO without a reader with ENXIO.
        if (::lstat(path.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)))
            sayRefused(path, S_ISLNK(st.st_mode) ? "it is a symbolic link" : "it is not a plain file");
        errno = error;
        return -1;
    }
    UniqueFd fd(opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (const std::string why = whyNotOwn(path, st); !why.empty()) {
        sayRefused(path, why);
        errno = EPERM;
        return -1;
    }
    if (const int now = ::fcntl(fd.get(), F_GETFL); now >= 0) ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK);
    if (start == LogStart::Anew && ::ftruncate(fd.get(), 0) != 0) return -1;
    return fd.release();
}

std::FILE* openOwnLogStream(const std::filesystem::path& path, LogStart start, mode_t mode) {
    const int fd = openOwnLog(path, start, mode);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, start == LogStart::Append ? "a" : "w");
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace plat
