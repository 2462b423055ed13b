#include "platform/ui/transport/SharedTable.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/base/WinError.h"

namespace plat::ui {

namespace {

constexpr mode_t kFileMode = 0660;

// Makes the table under a private name and links it into place; EEXIST when another process was first.
int createTable(const std::filesystem::path& path, size_t size, uint32_t magic, uint32_t version) {
    const std::filesystem::path temp =
        path.string() + ".new." + std::to_string(getpid()) + "." + std::to_string(gettid());
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) return errno;
    SharedTableHeader header{magic, version, size};
    // The directory's group gets in whoever made the table: its owner and every member of the group.
    // (Only an owner who is no member of its own directory's group cannot hand it over; it keeps its own.)
    struct stat dir {};
    if (::stat(path.parent_path().c_str(), &dir) == 0 && dir.st_gid != getegid()) {
        [[maybe_unused]] const int shared = ::fchown(fd, static_cast<uid_t>(-1), dir.st_gid);
    }
    int err = 0;
    if (::fchmod(fd, kFileMode) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        ::pwrite(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        ::link(temp.c_str(), path.c_str()) != 0) {
        err = errno;
    }
    ::unlink(temp.c_str());
    ::close(fd);
    return err;
}

}  // namespace

SharedTable::~SharedTable() {
    if (data_) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
}

uint32_t SharedTable::open(const std::filesystem::path& dir, const char* name, size_t size, uint32_t magic,
                           uint32_t version) {
    const std::filesystem::path path = dir / name;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        const int err = createTable(path, size, magic, version);
        if (err != 0 && err != EEXIST) return errorFromErrno(err);
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) return errorFromErrno(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != size) {
        ::close(fd);
        return ERROR_INVALID_DATA;
    }
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        const uint32_t err = errorFromErrno(errno);
        ::close(fd);
        return err;
    }
    const auto* header = static_cast<const SharedTableHeader*>(map);
    if (header->magic != magic || header->version != version || header->size != size) {
        ::munmap(map, size);
        ::close(fd);
        return ERROR_INVALID_DATA;
    }
    fd_ = fd;
    data_ = static_cast<std::byte*>(map);
    size_ = size;
    return 0;
}

SharedTable::Lock::Lock(SharedTable& table) : table_(table), guard_(table.lock_) {
    while (::flock(table_.fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

SharedTable::Lock::~Lock() {
    ::flock(table_.fd_, LOCK_UN);
}

}  // namespace plat::ui
