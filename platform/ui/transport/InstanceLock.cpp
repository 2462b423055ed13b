#include "platform/ui/transport/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/ui/transport/StagingFolder.h"

namespace plat::ui {

namespace {

constexpr mode_t kLockMode = 0600;
// Rounds of finding the name taken by something else, removing it and trying again, before giving up
// on a directory where somebody keeps putting things under it.
constexpr int kAttempts = 8;

std::string errorText(int error) {
    return std::strerror(error);
}

// Whether the file is a lock of ours: a plain file of this user that nobody else may open.
bool ours(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// What the file under the name is, when it is not ours.
std::string whatItIs(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (!S_ISREG(st.st_mode)) return "not a plain file";
    if (st.st_uid != ::geteuid()) return "the file of user " + std::to_string(st.st_uid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("open to other users (mode ") + mode + ")";
}

int lockWithoutWaiting(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

InstanceLock::InstanceLock(const std::filesystem::path& directory, std::string_view name)
    : path_(directory / name) {
    const UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        reason_ = "cannot be reached: its directory cannot be opened: " + errorText(errno);
        return;
    }
    take(dir.get());
}

void InstanceLock::take(int dir) {
    const std::string name = path_.filename().string();
    struct stat directory {};
    if (::fstat(dir, &directory) != 0) {
        reason_ = "cannot be reached: its directory cannot be examined: " + errorText(errno);
        return;
    }
    owner_ = directory.st_uid;
    if (directory.st_uid != ::geteuid()) {
        state_ = State::OwnersOnly;
        reason_ = "is taken only by the directory's owner, user " + std::to_string(directory.st_uid) +
                  ", and this process runs as user " + std::to_string(::geteuid());
        return;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        UniqueFd fd(::openat(dir, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (!fd && errno == ENOENT) {
            fd.reset(
                ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kLockMode));
            if (!fd && errno == EEXIST) continue;  // another instance made it first
            if (!fd) {
                reason_ = "cannot be made: " + errorText(errno);
                return;
            }
        }
        const int openError = fd ? 0 : errno;
        struct stat found {};
        if (fd ? ::fstat(fd.get(), &found) != 0
               : ::fstatat(dir, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!fd && errno == ENOENT) continue;  // gone meanwhile
            reason_ = "cannot be examined: " + errorText(errno);
            return;
        }
        if (!ours(found)) {
            // Whoever made it could hold it for good: ours takes its place (the directory is ours, so
            // even a sticky one lets us move another user's entry; a directory that we cannot empty
            // stays aside under a hidden name).
            fd.reset();
            const int error = StagingFolder::takeAway(dir, name, found);
            if (error != 0 && error != ESTALE) {
                reason_ = "is " + whatItIs(found) + " and cannot be removed: " + errorText(error);
                return;
            }
            continue;
        }
        if (!fd) {
            reason_ = "cannot be opened: " + errorText(openError);
            return;
        }
        if (lockWithoutWaiting(fd.get()) != 0) {
            if (errno == EWOULDBLOCK) {
                state_ = State::HeldElsewhere;
            } else {
                reason_ = "cannot be locked: " + errorText(errno);
            }
            return;
        }
        // Another instance may have replaced the file between our open and our lock (one that found
        // it open to others); the lock counts only on the file that is there.
        struct stat now {};
        if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != found.st_dev ||
            now.st_ino != found.st_ino)
            continue;
        fd_ = std::move(fd);
        state_ = State::Held;
        return;
    }
    reason_ = "was replaced again and again while it was being taken";
}

}  // namespace plat::ui
