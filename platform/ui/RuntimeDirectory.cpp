/*
 * Finds and prepares, once per process, the directory that holds the endpoint sockets. The choice
 * is an explicit variable first, then a subdirectory of XDG_RUNTIME_DIR, then a per-user path
 * under /tmp. prepare accepts the path only as a directory owned by the effective user with mode
 * 0770, and get returns what it left.
 */
#include "platform/ui/RuntimeDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/base/WinError.h"

namespace plat::ui {

namespace {

constexpr mode_t kDirectoryMode = 0770;

std::filesystem::path configuredPath() {
    // A variable that is set but empty counts as unset and falls through.
    if (const char* dir = std::getenv("VESK_RUNTIME_DIR"); dir && *dir) return dir;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
        return std::filesystem::path(xdg) / "vesk";
    return "/tmp/vesk-" + std::to_string(geteuid());
}

}  // namespace

uint32_t RuntimeDirectory::prepare(std::filesystem::path& out) {
    out.clear();
    const std::filesystem::path path = configuredPath();
    // EEXIST is accepted: an existing path is checked below instead.
    if (::mkdir(path.c_str(), kDirectoryMode) == 0) {
        // mkdir honours the umask; the group must get in all the same.
        if (::chmod(path.c_str(), kDirectoryMode) != 0) return errorFromErrno(errno);
    } else if (errno != EEXIST) {
        return errorFromErrno(errno);
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errorFromErrno(errno);
    // lstat rather than stat, so a symbolic link at the path fails S_ISDIR instead of being
    // followed.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return ERROR_ACCESS_DENIED;
    // A directory that already existed with other bits is corrected.
    if ((st.st_mode & 07777) != kDirectoryMode && ::chmod(path.c_str(), kDirectoryMode) != 0) {
        return errorFromErrno(errno);
    }
    out = path;
    return 0;
}

const std::filesystem::path& RuntimeDirectory::get(uint32_t& error) {
    static std::once_flag once;
    static std::filesystem::path path;
    static uint32_t status = 0;
    // The outcome is cached, so after a failure every call gets the same error and the empty path
    // left by prepare.
    std::call_once(once, [] { status = prepare(path); });
    error = status;
    return path;
}

}  // namespace plat::ui
