#include "platform/ui/transport/StagingFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/base/Clock.h"
#include "platform/base/WinError.h"

namespace plat::ui {

namespace {

// The one entry of a folder.
constexpr const char* kEntry = "made";
// Fresh names are tried this often before we give up: another user would have to have guessed each.
constexpr int kNameTries = 16;

std::atomic<StagingFolder::MadeHook> gMadeHook{nullptr};

// A fresh name for something of ours beside `name`: ".<name>.<kind>.<12 random characters>", hidden
// from every listing that looks for the system's own names.
constexpr size_t kRandomCharacters = 12;
constexpr std::string_view kFolderKind = ".new.";
std::string freshName(const std::string& name, const char* kind) {
    return "." + name + "." + kind + "." + StagingFolder::randomText(kRandomCharacters);
}

}  // namespace

std::string StagingFolder::randomText(size_t length) {
    static constexpr char kCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string text(length, '0');
    std::vector<unsigned char> random(length);
    if (::getrandom(random.data(), length, GRND_NONBLOCK) != static_cast<ssize_t>(length)) {
        // Without the kernel's randomness yet, a counter still gives a name; one that is taken is
        // tried again, and a name nobody may guess matters only where others can write.
        static std::atomic<uint64_t> counter{0};
        uint64_t mix = (++counter * 0x9E3779B97F4A7C15ull) ^ static_cast<uint64_t>(::getpid());
        for (unsigned char& byte : random) {
            byte = static_cast<unsigned char>(mix);
            mix = (mix >> 8) | (mix << 56);
        }
    }
    for (size_t i = 0; i < length; ++i) text[i] = kCharacters[random[i] % (sizeof kCharacters - 1)];
    return text;
}

int StagingFolder::takeAway(int dirFd, const std::string& name, const struct stat& found) {
    std::string aside;
    for (int attempt = 0;; ++attempt) {
        if (attempt == kNameTries) return EEXIST;
        aside = freshName(name, "old");
        if (::renameat2(dirFd, name.c_str(), dirFd, aside.c_str(), RENAME_NOREPLACE) == 0) break;
        if (errno == ENOENT) return 0;  // gone already
        if (errno != EEXIST) return errno;
    }
    struct stat moved {};
    const bool same = ::fstatat(dirFd, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
                      moved.st_dev == found.st_dev && moved.st_ino == found.st_ino;
    // Another one put there since it was found goes back, unless the name was taken again meanwhile:
    // then it is one nobody can find any more, and goes too.
    if (!same && ::renameat2(dirFd, aside.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) == 0) return ESTALE;
    // A directory with something in it stays aside, under the fresh name: it is no more in the way there
    // than anything else its owner could have made.
    ::unlinkat(dirFd, aside.c_str(), S_ISDIR(moved.st_mode) ? AT_REMOVEDIR : 0);
    return same ? 0 : ESTALE;
}

void StagingFolder::setMadeHook(MadeHook hook) {
    gMadeHook = hook;
}

std::unique_ptr<StagingFolder> StagingFolder::make(const std::filesystem::path& dir,
                                                   const std::string& target, uint32_t& error) {
    const int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        error = errorFromErrno(errno);
        return nullptr;
    }
    error = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        const std::string name = freshName(target, "new");
        if (::mkdirat(dirFd, name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            error = errorFromErrno(errno);
            break;
        }
        // In a directory without the sticky bit another user may have swapped the name for a folder of
        // their own already: only ours, closed to everyone else, will do.
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
            error = errorFromErrno(errno);  // no descriptor left, say: the folder goes again
            ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
            break;
        }
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
            return std::unique_ptr<StagingFolder>(new StagingFolder(dir, dirFd, fd, name));
        if (fd >= 0) ::close(fd);
        error = ERROR_ACCESS_DENIED;
    }
    ::close(dirFd);
    return nullptr;
}

StagingFolder::StagingFolder(std::filesystem::path dir, int dirFd, int fd, std::string name)
    : dir_(std::move(dir)), dirFd_(dirFd), fd_(fd), name_(std::move(name)) {}

StagingFolder::~StagingFolder() {
    ::unlinkat(fd_, kEntry, 0);
    ::close(fd_);
    ::unlinkat(dirFd_, name_.c_str(), AT_REMOVEDIR);
    ::close(dirFd_);
}

uint32_t StagingFolder::share(Made kind, mode_t mode, gid_t group) {
    if (MadeHook hook = gMadeHook.load()) hook(kind, dir_ / name_ / kEntry);
    // Only we may write in the folder: the entry is the one we made, whatever happens in the directory.
    if (group != static_cast<gid_t>(-1)) {
        // Fails only for an owner who is no member of the group; the entry then stays of its own group.
        [[maybe_unused]] const int changed =
            ::fchownat(fd_, kEntry, static_cast<uid_t>(-1), group, AT_SYMLINK_NOFOLLOW);
    }
    return ::fchmodat(fd_, kEntry, mode, 0) == 0 ? 0 : errorFromErrno(errno);
}

uint32_t StagingFolder::listen(mode_t mode, gid_t group, int& fd) {
    fd = -1;
    if (made_) return ERROR_ALREADY_EXISTS;
    // Bound through the folder's descriptor: the folder's name in the directory plays no part.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", fd_, kEntry);
    const int made = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (made < 0) return errorFromErrno(errno);
    uint32_t error = 0;
    if (::bind(made, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errorFromErrno(errno);
    } else {
        made_ = true;
        if ((error = share(Made::Socket, mode, group)) == 0 && ::listen(made, SOMAXCONN) != 0)
            error = errorFromErrno(errno);
    }
    if (error != 0) {
        ::close(made);
        return error;
    }
    fd = made;
    return 0;
}

uint32_t StagingFolder::create(mode_t mode, gid_t group, int& fd) {
    fd = -1;
    if (made_) return ERROR_ALREADY_EXISTS;
    const int made = ::openat(fd_, kEntry, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (made < 0) return errorFromErrno(errno);
    made_ = true;
    if (const uint32_t error = share(Made::File, mode, group)) {
        ::close(made);
        return error;
    }
    fd = made;
    return 0;
}

uint32_t StagingFolder::status(struct stat& out) const {
    return ::fstatat(fd_, kEntry, &out, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errorFromErrno(errno);
}

uint32_t StagingFolder::place(const std::string& name, bool replace) {
    if (!made_) return ERROR_FILE_NOT_FOUND;
    if (!replace) {
        // A hard link takes the name only while it is free; the folder keeps its own for another try.
        if (::linkat(fd_, kEntry, dirFd_, name.c_str(), 0) == 0) return 0;
        return errorFromErrno(errno);
    }
    // A rename replaces anything but a directory; one in the way is moved aside, and the rename tried
    // again (as often as it takes another process to put one back, within reason).
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        if (::renameat(fd_, kEntry, dirFd_, name.c_str()) == 0) {
            made_ = false;
            return 0;
        }
        if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST) return errorFromErrno(errno);
        struct stat found {};
        if (::fstatat(dirFd_, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0) {
            const int error = takeAway(dirFd_, name, found);
            if (error != 0 && error != ESTALE) return ERROR_ACCESS_DENIED;
        }
    }
    return ERROR_ALREADY_EXISTS;
}

std::vector<std::string> StagingFolder::removeLeftBehind(const std::filesystem::path& dir) {
    std::vector<std::string> removed;
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return removed;
    const int listFd = ::dup(dirFd);
    DIR* listing = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!listing) {
        if (listFd >= 0) ::close(listFd);
        ::close(dirFd);
        return removed;
    }
    const auto before = std::chrono::system_clock::to_time_t(clock().wallNow() - kLeftBehindAfter);
    while (const dirent* entry = ::readdir(listing)) {
        // ".<name>.new.<random>", as make() names a folder.
        const std::string_view name = entry->d_name;
        const size_t kind = name.rfind(kFolderKind);
        if (!name.starts_with('.') || kind == std::string_view::npos || kind == 0 ||
            name.size() - kind - kFolderKind.size() != kRandomCharacters)
            continue;
        const std::string folder(name);
        const int fd = ::openat(dirFd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700 &&
                          st.st_mtime < before;
        if (ours) ::unlinkat(fd, kEntry, 0);
        ::close(fd);
        if (ours && ::unlinkat(dirFd, folder.c_str(), AT_REMOVEDIR) == 0) removed.push_back(folder);
    }
    ::closedir(listing);
    ::close(dirFd);
    return removed;
}

bool StagingFolder::removeFound(const std::filesystem::path& dir, const std::string& name,
                                const struct stat& found) {
    const int dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return false;
    const bool removed = takeAway(dirFd, name, found) == 0;
    ::close(dirFd);
    return removed;
}

}  // namespace plat::ui
