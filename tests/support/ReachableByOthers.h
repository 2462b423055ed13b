// Whether programs run as another user (through setpriv) can reach this build: every directory above
// the running test must be searchable by others. A build in a private directory (mode 0700) cannot
// serve such tests, which then skip instead of failing for a reason that is not the code's.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace vesktest {

inline bool buildReachableByOthers() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec) return false;
    for (; !dir.empty(); dir = dir.parent_path()) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        if (dir == dir.root_path()) break;
    }
    return true;
}

inline constexpr const char* kSetpriv = "/usr/bin/setpriv";

// Why this run cannot play other users through setpriv, empty when it can: it takes root, setpriv, and
// (with `runsTheBuild`, for programs of the build run as those users) a build they can reach.
inline std::string whyOtherUsersCannotBePlayed(bool runsTheBuild = true) {
    if (::geteuid() != 0) return "playing other users needs root (setpriv)";
    if (!std::filesystem::exists(kSetpriv)) return "setpriv (util-linux) is not installed";
    if (runsTheBuild && !buildReachableByOthers())
        return "the build lies in a directory other users cannot enter";
    return {};
}

}  // namespace vesktest
