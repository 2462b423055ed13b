#include "platform/registry/StoreFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/base/RegularFile.h"
#include "platform/base/WinError.h"
#include "platform/registry/RegistryLimits.h"

namespace plat::reg {

namespace {

StoreFile::Identity identityOf(const struct stat& st) {
    StoreFile::Identity id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

std::atomic<WriteStepHook> gWriteStepHook{nullptr};

void reached(WriteStep step) {
    if (WriteStepHook hook = gWriteStepHook.load(std::memory_order_relaxed)) hook(step);
}

int lockRetrying(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

bool writeAll(int fd, std::string_view text) {
    constexpr size_t kChunk = 64 * 1024;
    bool first = true;
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), std::min(text.size(), kChunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
        if (first && !text.empty()) reached(WriteStep::PartWritten);
        first = false;
    }
    return true;
}

int openLockFile(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
}

}  // namespace

void setWriteStepHook(WriteStepHook hook) {
    gWriteStepHook.store(hook, std::memory_order_relaxed);
}

StoreFile::StoreFile(std::filesystem::path path)
    : path_(std::move(path)), lockPath_(path_.string() + ".lock"), tempPath_(path_.string() + ".tmp") {}

StoreFile::Lock& StoreFile::Lock::operator=(Lock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void StoreFile::Lock::release() {
    if (fd_ >= 0) lockRetrying(std::exchange(fd_, -1), LOCK_UN);
}

StoreFile::Lock StoreFile::lockShared() {
    if (!lockFd_) lockFd_.reset(openLockFile(lockPath_));
    if (!lockFd_ || lockRetrying(lockFd_.get(), LOCK_SH) < 0) return Lock();
    return Lock(lockFd_.get());
}

uint32_t StoreFile::lockExclusive(Lock& out) {
    if (!lockFd_) {
        std::error_code ec;
        std::filesystem::create_directories(path_.parent_path(), ec);
        lockFd_.reset(openLockFile(lockPath_));
        if (!lockFd_) return errorFromErrno(errno);
    }
    if (lockRetrying(lockFd_.get(), LOCK_EX) < 0) return errorFromErrno(errno);
    out = Lock(lockFd_.get());
    return ERROR_SUCCESS;
}

bool StoreFile::isCurrent() const {
    if (!known_) return false;
    struct stat st;
    if (::stat(path_.c_str(), &st) < 0) return errno == ENOENT && !loaded_.exists;
    return identityOf(st) == loaded_;
}

uint32_t StoreFile::read(Snapshot& out) const {
    out = Snapshot();
    RegularFile file = RegularFile::read(path_, kMaxStoreBytes);
    switch (file.status()) {
        case RegularFile::Status::Read:
            break;
        case RegularFile::Status::CannotOpen:
            return file.error() == ENOENT ? ERROR_SUCCESS : errorFromErrno(file.error());
        case RegularFile::Status::CannotRead:
            return errorFromErrno(file.error());
        case RegularFile::Status::NotPlain:
        case RegularFile::Status::TooLarge:
            out.identity = identityOf(file.info());
            out.refused = file.why();
            return ERROR_REGISTRY_CORRUPT;
    }
    out.identity = identityOf(file.info());
    out.text = std::move(file.text());
    out.fd = std::move(file.descriptor());
    return ERROR_SUCCESS;
}

void StoreFile::adopt(Snapshot&& snapshot) {
    loaded_ = snapshot.identity;
    loadedFd_ = std::move(snapshot.fd);
    known_ = true;
}

void StoreFile::forget() {
    known_ = false;
    loadedFd_.reset();
}

uint32_t StoreFile::replace(std::string_view text) {
    // Keep the mode a person may have given the store.
    mode_t mode = 0644;
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0) mode = st.st_mode & 07777;

    // Only the holder of the exclusive lock writes the temporary file, so one left by a writer that
    // died is simply replaced.
    ::unlink(tempPath_.c_str());
    UniqueFd fd(::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd) return errorFromErrno(errno);
    auto fail = [&]() {
        uint32_t error = errorFromErrno(errno);
        ::unlink(tempPath_.c_str());
        return error;
    };
    if (!writeAll(fd.get(), text)) return fail();
    reached(WriteStep::Written);
    if (::fsync(fd.get()) < 0 || ::fstat(fd.get(), &st) < 0) return fail();
    reached(WriteStep::Synced);
    if (::rename(tempPath_.c_str(), path_.c_str()) < 0) return fail();
    reached(WriteStep::Renamed);

    // Make the rename itself durable. A file system that cannot sync a directory has nothing to lose.
    std::filesystem::path dir = path_.parent_path();
    UniqueFd dirFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd) ::fsync(dirFd.get());

    loaded_ = identityOf(st);
    loadedFd_ = std::move(fd);
    known_ = true;
    return ERROR_SUCCESS;
}

}  // namespace plat::reg
