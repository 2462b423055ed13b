#include "platform/base/FileTrust.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace plat {

namespace {

bool trustedUser(uid_t user, std::initializer_list<uid_t> trusted) {
    return user == 0 || std::find(trusted.begin(), trusted.end(), user) != trusted.end();
}

// Why the directory `dir`, on the way to `entry`, lets another user change what `entry` names.
std::string whyDirectory(const std::filesystem::path& dir, const std::filesystem::path& entry,
                         std::initializer_list<uid_t> trusted) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return dir.string() + " cannot be examined: " + std::strerror(errno);
    if (!trustedUser(st.st_uid, trusted))
        return "its folder " + dir.string() + " belongs to user " + std::to_string(st.st_uid);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
    // Under the sticky bit, others may add entries but never remove or rename one of another user's.
    struct stat below {};
    if ((st.st_mode & S_ISVTX) && ::lstat(entry.c_str(), &below) == 0 && trustedUser(below.st_uid, trusted))
        return {};
    return "others than its owner may write in its folder " + dir.string();
}

// Every directory above `path`, nearest first, each with the entry below it.
std::string whyDirectories(const std::filesystem::path& path, std::initializer_list<uid_t> trusted) {
    std::filesystem::path entry = path;
    for (std::filesystem::path dir = path.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (std::string why = whyDirectory(dir, entry, trusted); !why.empty()) return why;
        if (dir == dir.root_path()) break;
        entry = dir;
    }
    return {};
}

}  // namespace

std::string whyOthersMayWrite(const struct stat& file, std::initializer_list<uid_t> trusted) {
    if (!trustedUser(file.st_uid, trusted)) return "it belongs to user " + std::to_string(file.st_uid);
    if (file.st_mode & (S_IWGRP | S_IWOTH)) return "others than its owner may write it";
    return {};
}

std::string whyOthersMayWritePath(const std::filesystem::path& path, std::initializer_list<uid_t> trusted) {
    std::error_code ec;
    const std::filesystem::path named = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec) return "it cannot be found: " + ec.message();
    const std::filesystem::path real = std::filesystem::canonical(named, ec);
    if (ec) return "it cannot be found: " + ec.message();
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0) return std::string("it cannot be examined: ") + std::strerror(errno);
    if (std::string why = whyOthersMayWrite(st, trusted); !why.empty()) return why;
    // The folders the name passes through hold the links on the way; the real folders hold the file.
    if (std::string why = whyDirectories(named, trusted); !why.empty()) return why;
    return whyDirectories(real, trusted);
}

}  // namespace plat
