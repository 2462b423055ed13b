#include "platform/ui/transport/SharedTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/ui/transport/StagingFolder.h"

namespace plat::ui {

namespace {

constexpr mode_t kFileMode = 0660;
// Rounds of finding something else under the name, removing it and trying again, before giving up on
// a directory where somebody keeps putting things there.
constexpr int kAttempts = 8;
// Tries of an append whose record others keep tearing before it lands at a place of its own.
constexpr int kAppends = 8;

// Makes the table in a folder of our own and links it into place while the name is free: 0, or an
// error (ERROR_ALREADY_EXISTS when another process was first).
uint32_t createTable(const std::filesystem::path& dir, const struct stat& dirStatus, const std::string& name,
                     const SharedTableHeader& header) {
    uint32_t error = 0;
    const std::unique_ptr<StagingFolder> folder = StagingFolder::make(dir, name, error);
    if (!folder) return error;
    // The directory's group gets in, whoever of its users writes: the owner and every member of the
    // group. (Only an owner who is no member of its own directory's group cannot hand it over; it keeps
    // its own.)
    const gid_t group = dirStatus.st_gid != getegid() ? dirStatus.st_gid : static_cast<gid_t>(-1);
    int made = -1;
    if ((error = folder->create(kFileMode, group, made)) != 0) return error;
    const UniqueFd fd(made);
    std::vector<std::byte> head(header.recordSize);
    std::memcpy(head.data(), &header, sizeof header);
    if (::pwrite(fd.get(), head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
        return errorFromErrno(errno != 0 ? errno : EIO);
    return folder->place(name, false);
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
            const uint32_t error = createTable(dir, dirStatus, name, header);
            if (error != 0 && error != ERROR_ALREADY_EXISTS) return error;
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
        // whole. Ours takes its place (the directory is ours, so even a sticky one lets us move another
        // user's entry; a directory that we cannot empty stays aside under a hidden name).
        fd.reset();
        const int error = StagingFolder::takeAway(directory.get(), name, st);
        if (error != 0 && error != ESTALE) return errorFromErrno(error);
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
    // Whoever may write the table may leave a torn record at its end (a byte, or a record cut short):
    // ours would then stand across two places and name nothing. It is filled up to the next whole
    // record and written again, as often as others keep tearing it.
    std::vector<std::byte> fill;
    for (int attempt = 0; attempt < kAppends; ++attempt) {
        uint64_t end = 0;
        if (const uint32_t error = writeAtEnd(record, end)) return error;
        if (end < 2 * static_cast<uint64_t>(recordSize_)) return ERROR_INVALID_DATA;  // cut short under us
        const uint64_t torn = end % recordSize_;
        if (torn == 0) {
            const uint64_t at = end / recordSize_ - 2;
            if (at > UINT32_MAX) return ERROR_INVALID_DATA;
            index = static_cast<uint32_t>(at);
            return 0;
        }
        fill.assign(recordSize_ - torn, std::byte{0});
        if (const uint32_t error = writeAtEnd(fill, end)) return error;
    }
    return ERROR_INVALID_DATA;
}

uint32_t SharedTable::writeAtEnd(std::span<const std::byte> bytes, uint64_t& end) {
    ssize_t n;
    do {
        n = ::write(fd_.get(), bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errorFromErrno(errno);
    if (static_cast<size_t>(n) != bytes.size()) return ERROR_CANTWRITE;
    // After an append the descriptor's offset is the end of what this write added.
    const off_t at = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (at < 0) return errorFromErrno(errno);
    end = static_cast<uint64_t>(at);
    return 0;
}

}  // namespace plat::ui
