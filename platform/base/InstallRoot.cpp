/*
 * Keeps the install root as a lock-guarded override, else the parent of the running program's
 * directory; setting an empty path brings the derived root back.
 */
#include "platform/base/InstallRoot.h"

#include <mutex>

namespace plat {

namespace {
std::mutex gLock;
std::filesystem::path gOverride;
}  // namespace

std::filesystem::path programDirectory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without a readable /proc/self/exe, the working directory is taken instead.
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

std::filesystem::path installRoot() {
    {
        std::lock_guard guard(gLock);
        if (!gOverride.empty()) return gOverride;
    }
    return programDirectory().parent_path();
}

bool installRootSet() {
    std::lock_guard guard(gLock);
    return !gOverride.empty();
}

void setInstallRoot(const std::filesystem::path& root) {
    std::lock_guard guard(gLock);
    gOverride = root;
}

}  // namespace plat
