/*
 * Resolves the process's runtime directory once: VESK_RUNTIME_DIR, then $XDG_RUNTIME_DIR/vesk,
 * then /tmp/vesk-<euid>. It caches the path, the directory's lstat and any refusal. check() makes
 * a missing directory with the wanted mode, then vets whatever stands at the path. Every static
 * accessor except check() goes through resolved(), so whichever runs first fixes the result for
 * the whole process. Trust decisions compare user ids with the owner taken from that cached stat.
 */
#include "platform/ui/transport/RuntimeDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/WinError.h"

namespace plat::ui {

namespace {

// Shared with the group, and sticky: a member may make entries but not delete or rename another user's.
constexpr mode_t kSharedMode = 01770;
// Used for the two per-user defaults.
constexpr mode_t kPrivateMode = 0700;

// On refusal `path` stays empty, and `status` stays zero-filled because check() fills `found` only
// on success.
struct Resolved {
    std::filesystem::path path;
    RuntimeDirectoryRefusal refusal;
    struct stat status {};
    uint32_t error = 0;
};

const Resolved& resolved() {
    static std::once_flag once;
    // Allocated and never deleted, so it outlives static destructors.
    static Resolved* directory = new Resolved;  // kept to the end: sockets go from exit handlers
    std::call_once(once, [] {
        std::filesystem::path path;
        mode_t mode = kPrivateMode;
        // Only an explicitly named directory is made shared (01770); the defaults are made
        // private.
        if (const char* dir = std::getenv("VESK_RUNTIME_DIR"); dir && *dir) {
            path = dir;
            mode = kSharedMode;
        } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
            path = std::filesystem::path(xdg) / "vesk";
        } else {
            path = "/tmp/vesk-" + std::to_string(geteuid());
        }
        // The path is stored only when check() passes, which is why get() hands back an empty path
        // when the directory is refused.
        directory->error = RuntimeDirectory::check(path, mode, &directory->refusal, &directory->status);
        if (directory->error == 0) directory->path = path;
    });
    return *directory;
}

// The effective group is checked first; the supplementary list follows. The second getgroups() may
// return fewer entries, or -1, so the loop runs to `n`, not `count`.
bool memberOf(gid_t group) {
    if (getegid() == group) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int n = ::getgroups(count, groups.data());
    for (int i = 0; i < n; ++i) {
        if (groups[static_cast<size_t>(i)] == group) return true;
    }
    return false;
}

std::string modeText(mode_t mode) {
    char text[16];
    // Masks to permission, sticky and set-id bits, e.g. 041770 prints as "1770".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

uint32_t RuntimeDirectory::check(const std::filesystem::path& path, mode_t createMode,
                                 RuntimeDirectoryRefusal* why, struct stat* found) {
    auto refuse = [&](uint32_t error, std::string reason) {
        if (why) *why = RuntimeDirectoryRefusal{error, path, std::move(reason)};
        return error;
    };
    // On EEXIST this branch is skipped, and the existing entry goes through the same checks below.
    if (::mkdir(path.c_str(), createMode) == 0) {
        // mkdir honours the umask; a directory we made gets the mode we meant (and only one we made:
        // given through a descriptor of it, whatever was put at its name since).
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat made {};
        int error = 0;
        if (fd < 0 || ::fstat(fd, &made) != 0) {
            error = errno;
        } else if (made.st_uid != ::geteuid()) {
            error = EPERM;  // not the one we made
        } else if (::fchmod(fd, createMode) != 0) {
            error = errno;
        }
        if (fd >= 0) ::close(fd);
        if (error != 0)
            return refuse(errorFromErrno(error),
                          std::string("cannot be given its mode: ") + std::strerror(error));
    } else if (errno != EEXIST) {
        return refuse(errorFromErrno(errno), std::string("cannot be made: ") + std::strerror(errno));
    }
    // lstat, not stat, so a symbolic link is seen as itself rather than as its target.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return refuse(errorFromErrno(errno), std::string("cannot be examined: ") + std::strerror(errno));
    if (S_ISLNK(st.st_mode)) return refuse(ERROR_ACCESS_DENIED, "is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return refuse(ERROR_ACCESS_DENIED, "is not a directory");
    const std::string owner = "belongs to user " + std::to_string(st.st_uid);
    const std::string mode = " (mode " + modeText(st.st_mode) + ")";
    if (st.st_mode & S_IWOTH) return refuse(ERROR_ACCESS_DENIED, "is writable by every user" + mode);
    // For another user's directory, all three rules must hold. Example: 01770 passes, 0750 fails
    // the group-write test, and 01775 fails the others test.
    if (st.st_uid != geteuid()) {
        if (!memberOf(st.st_gid))
            return refuse(ERROR_ACCESS_DENIED, owner + ", and this user (" + std::to_string(geteuid()) +
                                                   ") is not a member of its group " +
                                                   std::to_string(st.st_gid));
        if (st.st_mode & S_IRWXO)
            return refuse(ERROR_ACCESS_DENIED, owner + " and is open to users outside its group" + mode);
        if ((st.st_mode & (S_IWGRP | S_IXGRP)) != (S_IWGRP | S_IXGRP))
            return refuse(ERROR_ACCESS_DENIED, owner + " and its group may not make files in it" + mode);
    }
    // Resets `why`, so a caller's earlier refusal does not linger after a pass.
    if (why) *why = RuntimeDirectoryRefusal{};
    if (found) *found = st;
    return 0;
}

const std::filesystem::path& RuntimeDirectory::get(uint32_t& error) {
    const Resolved& directory = resolved();
    error = directory.error;
    return directory.path;
}

const RuntimeDirectoryRefusal& RuntimeDirectory::refusal() {
    return resolved().refusal;
}

bool RuntimeDirectory::trusts(uint32_t uid) {
    const Resolved& directory = resolved();
    if (directory.error != 0) return false;
    const uint32_t self = geteuid();
    // When this process owns the directory, `self == owner` holds, so every uid is trusted.
    return uid == self || uid == directory.status.st_uid || self == directory.status.st_uid;
}

bool RuntimeDirectory::hearsEverywhere(uint32_t uid) {
    // Root and our own user are heard even while the directory is refused.
    if (uid == 0 || uid == geteuid()) return true;
    const Resolved& directory = resolved();
    return directory.error == 0 && uid == directory.status.st_uid;
}

uid_t RuntimeDirectory::owner() {
    const Resolved& directory = resolved();
    return directory.error == 0 ? directory.status.st_uid : static_cast<uid_t>(-1);  // nobody's, refused
}

gid_t RuntimeDirectory::group() {
    // Does not consult `error`; read it only after get() reported 0.
    return resolved().status.st_gid;
}

}  // namespace plat::ui
