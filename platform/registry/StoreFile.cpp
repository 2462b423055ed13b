#include "platform/registry/StoreFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/base/Clock.h"
#include "platform/base/FileTrust.h"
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

// How long a writer waits for the store's lock. A write holds it for milliseconds: a lock held longer is
// held by a process that does not let go.
constexpr uint32_t kLockWaitMs = 10'000;
// How often a waiting writer tries again.
constexpr long kLockRetryMs = 5;

thread_local std::string tStoreFailure;

uint32_t failed(const std::filesystem::path& path, const char* what, int error) {
    tStoreFailure = path.string() + " " + what + ": " + std::strerror(error);
    return errorFromErrno(error);
}

// The lock file's mode: read and write for each of the store's owner, group and others that may write
// the store, nothing for the rest. Those who may only read it have no use for the lock, and whoever can
// open the file, even for reading, can hold its lock for good.
mode_t lockMode(mode_t storeMode) {
    mode_t mode = 0;
    if (storeMode & S_IWUSR) mode |= S_IRUSR | S_IWUSR;
    if (storeMode & S_IWGRP) mode |= S_IRGRP | S_IWGRP;
    if (storeMode & S_IWOTH) mode |= S_IROTH | S_IWOTH;
    return mode;
}

// Opens the lock file, making it when it is missing with the store's group and a mode after the
// store's (a store not made yet is made 0644: only its owner writes it). One that another user made
// and we may not write (older versions made it 0644 for whoever came first) is opened for reading:
// flock asks for no more.
int openLockFile(const std::filesystem::path& path, const std::filesystem::path& store) {
    struct stat st {};
    const bool stored = ::stat(store.c_str(), &st) == 0;
    const mode_t mode = lockMode(stored ? st.st_mode : 0644);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd >= 0) {
        // The umask is no business of the store's: its mode is.
        [[maybe_unused]] const int modeSet = ::fchmod(fd, mode);
        if (stored && st.st_gid != ::getegid()) {
            // Fails for a writer outside the store's group; the lock then stays of its own group.
            [[maybe_unused]] const int shared = ::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
        }
        return fd;
    }
    if (errno != EEXIST) return -1;
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    return fd;
}

}  // namespace

const std::string& lastStoreFailure() {
    return tStoreFailure;
}

void forgetStoreFailure() {
    tStoreFailure.clear();
}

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

uint32_t StoreFile::lockExclusive(Lock& out) {
    const uint64_t deadline = deadlineAfter(kLockWaitMs);
    for (;;) {
        if (!lockFd_) {
            std::error_code ec;
            std::filesystem::create_directories(path_.parent_path(), ec);
            lockFd_.reset(openLockFile(lockPath_, path_));
            if (!lockFd_) return failed(lockPath_, "cannot be opened", errno);
        }
        if (lockRetrying(lockFd_.get(), LOCK_EX | LOCK_NB) < 0) {
            if (errno != EWOULDBLOCK) return failed(lockPath_, "cannot be locked", errno);
            if (msUntil(deadline) == 0) {
                tStoreFailure = lockPath_.string() + " is held by another process that does not let go";
                return ERROR_TIMEOUT;
            }
            // A real pause, whatever the clock: on a manual clock that nobody steps the writer still
            // tries again, and gives up only once the clock has been stepped past the wait.
            const timespec pause{0, kLockRetryMs * 1'000'000L};
            ::nanosleep(&pause, nullptr);
            continue;
        }
        // The lock counts only on the file that is there: one removed or replaced since we opened it
        // (by whoever may write the directory) is let go, and the one in its place taken.
        struct stat held {};
        struct stat there {};
        if (::fstat(lockFd_.get(), &held) == 0 && ::lstat(lockPath_.c_str(), &there) == 0 &&
            held.st_dev == there.st_dev && held.st_ino == there.st_ino) {
            out = Lock(lockFd_.get());
            return ERROR_SUCCESS;
        }
        lockRetrying(lockFd_.get(), LOCK_UN);
        lockFd_.reset();
    }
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
            return file.error() == ENOENT ? ERROR_SUCCESS : failed(path_, "cannot be opened", file.error());
        case RegularFile::Status::CannotRead:
            return failed(path_, "cannot be read", file.error());
        case RegularFile::Status::NotPlain:
        case RegularFile::Status::TooLarge:
            out.identity = identityOf(file.info());
            out.refused = file.why();
            tStoreFailure = path_.string() + ": " + out.refused;
            return ERROR_REGISTRY_CORRUPT;
    }
    out.identity = identityOf(file.info());
    struct stat folder {};
    const std::filesystem::path dir = path_.parent_path();
    const uid_t folderOwner =
        ::stat(dir.empty() ? "." : dir.c_str(), &folder) == 0 ? folder.st_uid : ::geteuid();
    if (std::string why = whyOthersMayWrite(file.info(), {::geteuid(), folderOwner}); !why.empty()) {
        out.refused = why;
        tStoreFailure = path_.string() + ": " + out.refused;
        return ERROR_ACCESS_DENIED;
    }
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
    if (!fd) return failed(tempPath_, "cannot be made", errno);
    auto fail = [&](const std::filesystem::path& file, const char* what) {
        const uint32_t error = failed(file, what, errno);
        ::unlink(tempPath_.c_str());
        return error;
    };
    if (!writeAll(fd.get(), text)) return fail(tempPath_, "cannot be written");
    reached(WriteStep::Written);
    if (::fsync(fd.get()) < 0 || ::fstat(fd.get(), &st) < 0) return fail(tempPath_, "cannot be synced");
    reached(WriteStep::Synced);
    if (::rename(tempPath_.c_str(), path_.c_str()) < 0) return fail(path_, "cannot be replaced");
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
