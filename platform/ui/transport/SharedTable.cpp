#include "platform/ui/transport/SharedTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/WinError.h"

namespace plat::ui {

namespace {

constexpr mode_t kFileMode = 0660;
// Rounds of finding something else under the name, removing it and trying again, before giving up on
// a directory where somebody keeps putting things there.
constexpr int kAttempts = 8;

// Makes the table under a private name and links it into place: 0, or errno (EEXIST when another
// process was first).
int createTable(int dir, const struct stat& dirStatus, const std::string& name,
                const SharedTableHeader& header) {
    const std::string temp = name + ".new." + std::to_string(getpid()) + "." + std::to_string(gettid());
    const int fd = ::openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) return errno;
    // The directory's group gets in, whoever of its users writes: the owner and every member of the
    // group. (Only an owner who is no member of its own directory's group cannot hand it over; it keeps
    // its own.)
    if (dirStatus.st_gid != getegid()) {
        [[maybe_unused]] const int shared = ::fchown(fd, static_cast<uid_t>(-1), dirStatus.st_gid);
    }
    std::vector<std::byte> head(header.recordSize);
    std::memcpy(head.data(), &header, sizeof header);
    int err = 0;
    if (::fchmod(fd, kFileMode) != 0 ||
        ::pwrite(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) ||
        ::linkat(dir, temp.c_str(), dir, name.c_str(), 0) != 0) {
        err = errno;
    }
    ::unlinkat(dir, temp.c_str(), 0);
    ::close(fd);
    return err;
}

// Whether the open file is a table of this layout (its head is whole and says so).
bool isTable(int fd, const struct stat& st, const SharedTableHeader& wanted) {
    SharedTableHeader header{};
    return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= wanted.recordSize &&
           ::pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
           header.magic == wanted.magic && header.version == wanted.version &&
           header.recordSize == wanted.recordSize;
}

}  // namespace

uint32_t SharedTable::open(const std::filesystem::path& dir, const char* name, uint32_t magic,
                           uint32_t version, uint32_t recordSize) {
    if (recordSize < sizeof(SharedTableHeader)) return ERROR_INVALID_PARAMETER;
    const UniqueFd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat dirStatus {};
    if (!directory || ::fstat(directory.get(), &dirStatus) != 0) return errorFromErrno(errno);
    const bool owner = dirStatus.st_uid == ::geteuid();
    const SharedTableHeader header{magic, version, recordSize, 0};
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        UniqueFd fd(::openat(directory.get(), name,
                             O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (!fd && errno == ENOENT) {
            if (!owner) return ERROR_FILE_NOT_FOUND;
            const int err = createTable(directory.get(), dirStatus, name, header);
            if (err != 0 && err != EEXIST) return errorFromErrno(err);
            continue;
        }
        const int openError = fd ? 0 : errno;
        struct stat st {};
        if (fd ? ::fstat(fd.get(), &st) != 0
               : ::fstatat(directory.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!fd && errno == ENOENT) continue;  // gone meanwhile
            return errorFromErrno(errno);
        }
        const bool owners = S_ISREG(st.st_mode) && st.st_uid == dirStatus.st_uid;
        if (fd && owners && isTable(fd.get(), st, header)) {
            fd_ = std::move(fd);
            recordSize_ = recordSize;
            return 0;
        }
        if (!owner) {
            if (!owners) return ERROR_ACCESS_DENIED;
            return fd ? ERROR_INVALID_DATA : errorFromErrno(openError);
        }
        // Not a table of ours: whoever put it there could take it away again, or never let it be
        // whole. Ours takes its place (the directory is ours, so even a sticky one lets us remove
        // another user's file).
        fd.reset();
        const int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
        if (::unlinkat(directory.get(), name, flags) != 0 && errno != ENOENT) return errorFromErrno(errno);
    }
    return ERROR_ACCESS_DENIED;
}

uint32_t SharedTable::count() const {
    struct stat st {};
    if (!fd_ || ::fstat(fd_.get(), &st) != 0 || st.st_size < static_cast<off_t>(recordSize_)) return 0;
    const uint64_t records = static_cast<uint64_t>(st.st_size) / recordSize_ - 1;
    return records > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(records);
}

uint32_t SharedTable::read(uint32_t first, std::span<std::byte> out) const {
    if (!fd_ || recordSize_ == 0) return 0;
    const size_t wanted = out.size() / recordSize_ * recordSize_;
    const off_t at = static_cast<off_t>((static_cast<uint64_t>(first) + 1) * recordSize_);
    size_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(fd_.get(), out.data() + got, wanted - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<uint32_t>(got / recordSize_);
}

uint32_t SharedTable::append(std::span<const std::byte> record, uint32_t& index) {
    index = 0;
    if (!fd_) return ERROR_INVALID_HANDLE;
    if (record.size() != recordSize_) return ERROR_INVALID_PARAMETER;
    ssize_t n;
    do {
        n = ::write(fd_.get(), record.data(), record.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errorFromErrno(errno);
    if (static_cast<size_t>(n) != record.size()) return ERROR_CANTWRITE;
    // After an append the descriptor's offset is the end of what this write added.
    const off_t end = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (end < static_cast<off_t>(2 * static_cast<uint64_t>(recordSize_))) return ERROR_INVALID_DATA;
    const uint64_t at = static_cast<uint64_t>(end) / recordSize_ - 2;
    if (static_cast<uint64_t>(end) % recordSize_ != 0 || at > UINT32_MAX) return ERROR_INVALID_DATA;
    index = static_cast<uint32_t>(at);
    return 0;
}

}  // namespace plat::ui
