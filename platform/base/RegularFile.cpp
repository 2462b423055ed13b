/*
 * Opens a file without blocking, checks with fstat and fstatfs that it is a plain file outside
 * /proc and /sys, and reads it to its end within a byte bound. The returned RegularFile holds a
 * status, an errno and the still-open descriptor, and why() turns these into text.
 */
#include "platform/base/RegularFile.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plat {

namespace {

int openForReading(const std::filesystem::path& path) {
    int fd;
    do {
        // O_NONBLOCK lets a FIFO without a writer open at once instead of waiting; an interrupted
        // open is retried.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

bool RegularFile::opens(const std::filesystem::path& path) {
    return UniqueFd(openForReading(path)).get() >= 0;
}

RegularFile RegularFile::read(const std::filesystem::path& path, size_t maxBytes, Oversize oversize) {
    RegularFile file;
    file.maxBytes_ = maxBytes;
    file.fd_.reset(openForReading(path));
    // The status stays at its default, CannotOpen, with the open's errno.
    if (!file.fd_) {
        file.error_ = errno;
        return file;
    }
    struct statfs fileSystem {};
    if (::fstat(file.fd_.get(), &file.info_) != 0 || ::fstatfs(file.fd_.get(), &fileSystem) != 0) {
        file.status_ = Status::CannotRead;
        file.error_ = errno;
        return file;
    }
    // Files under /proc and /sys count as regular, yet their reported sizes need not match what a
    // read returns.
    if (!S_ISREG(file.info_.st_mode) || fileSystem.f_type == PROC_SUPER_MAGIC ||
        fileSystem.f_type == SYSFS_MAGIC) {
        file.status_ = Status::NotPlain;
        return file;
    }
    const bool refuse = oversize == Oversize::Refuse;
    if (refuse && static_cast<uintmax_t>(file.info_.st_size) > maxBytes) {
        file.status_ = Status::TooLarge;
        return file;
    }
    // Read to the end rather than trusting the size, which may change while we read: up to one byte
    // past the bound tells a file that grew too large.
    const size_t limit = refuse ? maxBytes + 1 : maxBytes;
    constexpr size_t kChunk = 64 * 1024;
    std::string& text = file.text_;
    // The first buffer is the reported size plus one, so an unchanged file ends without growing
    // it: a 10-byte file gets 11 bytes, reads 10, then a read returns 0.
    text.resize(std::min(limit, static_cast<size_t>(file.info_.st_size) + 1));
    size_t length = 0;
    while (length < limit) {
        // A full buffer grows by 64 KiB at a time, never past limit.
        if (length == text.size()) text.resize(std::min(limit, text.size() + kChunk));
        const ssize_t n = ::read(file.fd_.get(), text.data() + length, text.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            file.status_ = Status::CannotRead;
            file.error_ = errno;
            text.clear();
            return file;
        }
        if (n == 0) break;
        length += static_cast<size_t>(n);
    }
    text.resize(length);
    // With Cut, limit is maxBytes and this never holds; with Refuse, the extra byte shows the file
    // grew past the bound while being read.
    if (length > maxBytes) {
        file.status_ = Status::TooLarge;
        text.clear();
        return file;
    }
    file.status_ = Status::Read;
    return file;
}

std::string RegularFile::why() const {
    switch (status_) {
        case Status::Read:
            return "read";
        case Status::CannotOpen:
            return std::string("cannot be opened: ") + std::strerror(error_);
        case Status::NotPlain:
            return "not a plain file";
        case Status::TooLarge:
            return "longer than " + std::to_string(maxBytes_) + " bytes";
        case Status::CannotRead:
            return std::string("cannot be read: ") + std::strerror(error_);
    }
    return {};
}

}  // namespace plat
