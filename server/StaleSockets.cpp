#include "server/StaleSockets.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "contracts/KivsimWire.h"
#include "platform/base/ShareSetting.h"
#include "platform/process/ProcessControl.h"
#include "platform/ui/transport/Endpoint.h"
#include "platform/ui/transport/StagingFolder.h"
#include "platform/ui/transport/WindowDirectory.h"

namespace {

constexpr std::string_view kWindowPrefix = "ui-";
constexpr std::string_view kWindowSuffix = ".sock";

bool OurSocket(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

bool ASocket(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The pid of a window socket's name ("ui-<pid>.sock", or "ui-<pid>.<tag>.sock" where another user held
// the plain one), 0 for any other name.
pid_t WindowSocketPid(std::string_view name) {
    if (!name.starts_with(kWindowPrefix) || !name.ends_with(kWindowSuffix)) return 0;
    name.remove_prefix(kWindowPrefix.size());
    name.remove_suffix(kWindowSuffix.size());
    if (const size_t dot = name.find('.'); dot != std::string_view::npos) {
        const std::string_view tag = name.substr(dot + 1);
        if (tag.empty() || !plat::ui::Endpoint::validTag(tag)) return 0;
        name = name.substr(0, dot);
    }
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    return error == std::errc() && end == name.data() + name.size() && pid > 0 ? pid : 0;
}

// Whether a connection to the socket is refused, as it is when no process listens there.
bool NobodyListens(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool refused = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                         errno == ECONNREFUSED;
    ::close(fd);
    return refused;
}

// The user whose cash drawer claims a "claims.<uid>" or "claims.<uid>~<namespace>" folder holds; false
// for any other name.
bool ClaimsFolderUser(std::string_view name, uid_t& uid) {
    constexpr std::string_view kClaims = "claims.";
    if (!name.starts_with(kClaims)) return false;
    name.remove_prefix(kClaims.size());
    name = name.substr(0, name.find('~'));
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), uid);
    return error == std::errc() && end == name.data() + name.size() && !name.empty();
}

// kivsim's socket, removed while its lock is held here, so that no kivsim can start serving meanwhile.
bool RemoveKivsimSocket(const std::filesystem::path& directory) {
    const std::filesystem::path socket = directory / kivsim::wire::kSocketName;
    if (!OurSocket(socket)) return false;
    const int lock = ::open((directory / kivsim::wire::kLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0) return errno == ENOENT && NobodyListens(socket) && ::unlink(socket.c_str()) == 0;
    const bool removed = ::flock(lock, LOCK_EX | LOCK_NB) == 0 && ::unlink(socket.c_str()) == 0;
    ::close(lock);
    return removed;
}

}  // namespace

std::vector<std::string> StaleSockets::Remove(const std::filesystem::path& directory, size_t windowShare) {
    // The directory is ours: under its sticky bit we may remove every user's entries, and only we can
    // clear what another user's processes left there.
    std::vector<std::string> removed = plat::ui::WindowDirectory::clearStale(directory, windowShare);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (uid_t user = 0; ClaimsFolderUser(name, user)) {
            // A user's cash drawer claims live under its name alone: what another user made there
            // first would keep that user's drawer closed. Moved aside (it may not be empty), the name
            // is free again for its user.
            struct stat found {};
            if (::lstat(entry.path().c_str(), &found) == 0 && found.st_uid != user &&
                plat::ui::StagingFolder::removeFound(directory, name, found))
                removed.push_back(name);
            continue;
        }
        const pid_t pid = WindowSocketPid(name);
        if (pid == 0 || !ASocket(entry.path())) continue;
        if (plat::processLiveness(pid) == plat::ProcessLiveness::Dead && ::unlink(entry.path().c_str()) == 0)
            removed.push_back(name);
    }
    if (RemoveKivsimSocket(directory)) removed.emplace_back(kivsim::wire::kSocketName);
    for (std::string& folder : plat::ui::StagingFolder::removeLeftBehind(directory))
        removed.push_back(std::move(folder));
    return removed;
}

size_t StaleSockets::WindowShareSetting() {
    return plat::shareSetting("VESK_WINDOWS_SHARE", plat::ui::kDefaultWindowShare, plat::ui::kWindowSlots);
}
