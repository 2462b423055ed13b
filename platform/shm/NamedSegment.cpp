#include "platform/shm/NamedSegment.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "platform/base/WinError.h"
#include "platform/shm/GuardedCopy.h"

namespace plat {

namespace {

// How long an opener waits for a creator still filling its object in. Real time, not the injected
// clock: what is awaited is another process's progress, which takes microseconds unless it died.
constexpr std::chrono::milliseconds kCreatorWait{500};

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

class Mapping {
  public:
    Mapping(void* base, size_t size) : base_(base), size_(size) {}
    ~Mapping() {
        if (base_) ::munmap(base_, size_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    std::byte* release() {
        auto* base = static_cast<std::byte*>(base_);
        base_ = nullptr;
        return base;
    }

  private:
    void* base_;
    size_t size_;
};

// The header lock. A holder that died inside it left at most a half-updated holder table, which the next
// prune puts right, so the lock is made consistent and used on.
class HeaderLock {
  public:
    explicit HeaderLock(SegmentHeader& header) : lock_(&header.lock) {
        const int r = pthread_mutex_lock(lock_);
        if (r == EOWNERDEAD) pthread_mutex_consistent(lock_);
        held_ = r == 0 || r == EOWNERDEAD;
    }
    ~HeaderLock() {
        if (held_) pthread_mutex_unlock(lock_);
    }
    HeaderLock(const HeaderLock&) = delete;
    HeaderLock& operator=(const HeaderLock&) = delete;
    bool held() const { return held_; }

  private:
    pthread_mutex_t* lock_;
    bool held_ = false;
};

// A zombie counts as dead: it holds nothing any more, and its parent may reap it late or never.
bool processAlive(int32_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0) return errno != ESRCH;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char text[256];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return true;
    const std::string_view stat(text, static_cast<size_t>(n));
    const size_t end = stat.rfind(')');  // the command name may hold anything, even ") Z"
    return end == std::string_view::npos || end + 2 >= stat.size() || stat[end + 2] != 'Z';
}

void sleepBriefly() {
    timespec ts{0, 1'000'000};
    ::nanosleep(&ts, nullptr);
}

void prune(SegmentHeader& h) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < h.holderCount && i < kMaxSegmentHolders; ++i) {
        if (h.holders[i].count != 0 && processAlive(h.holders[i].pid)) h.holders[kept++] = h.holders[i];
    }
    h.holderCount = kept;
}

bool addHolder(SegmentHeader& h, int32_t pid) {
    for (uint32_t i = 0; i < h.holderCount; ++i) {
        if (h.holders[i].pid == pid) {
            ++h.holders[i].count;
            return true;
        }
    }
    if (h.holderCount >= kMaxSegmentHolders) {
        prune(h);
        if (h.holderCount >= kMaxSegmentHolders) return false;
    }
    h.holders[h.holderCount++] = {pid, 1};
    return true;
}

void dropHolder(SegmentHeader& h, int32_t pid) {
    for (uint32_t i = 0; i < h.holderCount; ++i) {
        if (h.holders[i].pid != pid) continue;
        if (--h.holders[i].count == 0) h.holders[i] = h.holders[--h.holderCount];
        return;
    }
}

// Unlinks `key` when the name still leads to the object (dev, ino). Only the object's header-lock holder,
// or the one process that took over a half-made object, calls it: the name can then not have moved to a
// fresh object between the check and the unlink, since that needs this very name unlinked first.
void unlinkIfBound(const std::string& key, dev_t dev, ino_t ino) {
    const int fd = ::shm_open(key.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return;
    struct stat st {};
    const bool same = ::fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
    ::close(fd);
    if (same) ::shm_unlink(key.c_str());
}

// Fills a fresh header in; the magic goes last, so a valid magic also vouches for the lock.
void fillHeader(SegmentHeader& h, const NamedSegment::Request& request) {
    h.kind = static_cast<uint32_t>(request.kind);
    h.payloadSize = request.payloadSize;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&h.lock, &attr);
    pthread_mutexattr_destroy(&attr);
    h.holderCount = 1;
    h.holders[0] = {static_cast<int32_t>(::getpid()), 1};
    h.magic = kSegmentMagic;
}

// Sizes, maps and fills in an object whose descriptor this process holds alone (a name it just created
// with O_EXCL, or an anonymous object); on success the object is ready and mapped.
uint32_t initialise(Descriptor& fd, const NamedSegment::Request& request, std::byte*& base, size_t& size,
                    struct stat& st) {
    size = kSegmentPayloadOffset + request.payloadSize;
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0 || ::fstat(fd.get(), &st) != 0) {
        return errorFromErrno(errno);
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (p == MAP_FAILED) return errorFromErrno(errno);
    auto& h = *static_cast<SegmentHeader*>(p);
    h.initialiser.store(static_cast<int32_t>(::getpid()));
    fillHeader(h, request);
    base = static_cast<std::byte*>(p);
    if (request.init) request.init(std::span<std::byte>(base + kSegmentPayloadOffset, request.payloadSize));
    h.state.store(kSegmentReady, std::memory_order_release);
    return ERROR_SUCCESS;
}

}  // namespace

NamedSegment::NamedSegment(Token, std::string key, int fd, std::byte* base, size_t mapped, dev_t dev,
                           ino_t ino)
    : key_(std::move(key)), fd_(fd), base_(base), mapped_(mapped), dev_(dev), ino_(ino) {}

NamedSegment::~NamedSegment() {
    while (units_.load() != 0) release();
    ::munmap(base_, mapped_);
    if (fd_ >= 0) ::close(fd_);
}

SegmentHeader& NamedSegment::header() const {
    return *reinterpret_cast<SegmentHeader*>(base_);
}

std::span<std::byte> NamedSegment::payload() const {
    return {base_ + kSegmentPayloadOffset, static_cast<size_t>(header().payloadSize)};
}

SegmentKind NamedSegment::kind() const {
    return static_cast<SegmentKind>(header().kind);
}

uint32_t NamedSegment::retain() {
    // The object may be shared with a process that cut it short: its header then reads as zeros.
    SharedAccessGuard guard(base_, sizeof(SegmentHeader));
    SegmentHeader& h = header();
    HeaderLock lock(h);
    if (!lock.held()) return ERROR_INVALID_HANDLE;
    if (!addHolder(h, static_cast<int32_t>(::getpid()))) return ERROR_NOT_ENOUGH_MEMORY;
    units_.fetch_add(1);
    return ERROR_SUCCESS;
}

void NamedSegment::release() {
    uint32_t units = units_.load();
    do {
        if (units == 0) return;
    } while (!units_.compare_exchange_weak(units, units - 1));
    SharedAccessGuard guard(base_, sizeof(SegmentHeader));
    SegmentHeader& h = header();
    HeaderLock lock(h);
    if (!lock.held()) return;
    dropHolder(h, static_cast<int32_t>(::getpid()));
    prune(h);
    if (h.holderCount == 0 && h.state.load() != kSegmentDead) {
        h.state.store(kSegmentDead);
        if (named()) unlinkIfBound(key_, dev_, ino_);
    }
}

uint32_t NamedSegment::createAnonymous(const Request& request, std::unique_ptr<NamedSegment>& out) {
    out.reset();
    Descriptor fd(::memfd_create("vesk-object", MFD_CLOEXEC));
    if (fd.get() < 0) return errorFromErrno(errno);
    std::byte* base = nullptr;
    size_t size = 0;
    struct stat st {};
    if (const uint32_t error = initialise(fd, request, base, size, st)) return error;
    out = std::make_unique<NamedSegment>(Token{}, std::string(), request.keepFd ? fd.release() : -1, base,
                                         size, st.st_dev, st.st_ino);
    return ERROR_SUCCESS;
}

uint32_t NamedSegment::open(const std::string& key, const Request& request,
                            std::unique_ptr<NamedSegment>& out, bool* existed) {
    out.reset();
    if (existed) *existed = false;
    const auto deadline = std::chrono::steady_clock::now() + kCreatorWait;
    const auto pastDeadline = [&] { return std::chrono::steady_clock::now() > deadline; };

    for (bool first = true;; first = false) {
        // Retries (a dead object, a creator at work) are bounded; a plain open never gets here twice.
        if (!first && pastDeadline()) return ERROR_INVALID_HANDLE;

        int raw = -1;
        if (request.create) {
            raw = ::shm_open(key.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (raw < 0 && errno != EEXIST) return errorFromErrno(errno);
            if (raw >= 0) {
                Descriptor fd(raw);
                std::byte* base = nullptr;
                size_t size = 0;
                struct stat st {};
                if (const uint32_t error = initialise(fd, request, base, size, st)) {
                    // Openers that found the name wait for a ready flag that will not come; the bound of
                    // their wait ends it.
                    if (base) ::munmap(base, size);
                    ::shm_unlink(key.c_str());
                    return error;
                }
                out = std::make_unique<NamedSegment>(Token{}, key, request.keepFd ? fd.release() : -1, base,
                                                     size, st.st_dev, st.st_ino);
                return ERROR_SUCCESS;
            }
        }
        raw = ::shm_open(key.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (raw < 0) {
            if (errno != ENOENT) return errorFromErrno(errno);
            if (request.create) continue;  // it died between our two opens: create it
            return ERROR_FILE_NOT_FOUND;
        }
        Descriptor fd(raw);

        // The size first: nothing beyond the end of the object is ever mapped, so a short object cannot
        // raise SIGBUS. Size 0 is a creator between its O_EXCL and its ftruncate.
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return errorFromErrno(errno);
        if (st.st_size == 0) {
            sleepBriefly();
            continue;
        }
        if (static_cast<uint64_t>(st.st_size) < kSegmentPayloadOffset) return ERROR_INVALID_HANDLE;
        const auto mapped = static_cast<size_t>(st.st_size);
        void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (p == MAP_FAILED) return errorFromErrno(errno);
        Mapping mapping(p, mapped);
        auto& h = *static_cast<SegmentHeader*>(p);

        // Wait for the creator to mark it ready; take a half-made object of a dead creator over, which
        // here means throwing it away: nobody can hold an object that never was ready.
        bool retry = false;
        for (;;) {
            const uint32_t state = h.state.load(std::memory_order_acquire);
            if (state == kSegmentReady) break;
            if (state != kSegmentInitialising) {
                retry = true;  // dead (it is unlinked, or about to be)
                break;
            }
            int32_t pid = h.initialiser.load();
            if (pid > 0 && !processAlive(pid) && h.initialiser.compare_exchange_strong(pid, ::getpid())) {
                h.state.store(kSegmentDead);
                unlinkIfBound(key, st.st_dev, st.st_ino);
                retry = true;
                break;
            }
            if (pastDeadline()) return ERROR_INVALID_HANDLE;
            sleepBriefly();
        }
        if (retry) {
            // A holder that died between marking it dead and unlinking it left the name behind: whoever
            // holds the header lock next finishes the unlink.
            if (h.magic == kSegmentMagic) {
                HeaderLock lock(h);
                if (lock.held()) unlinkIfBound(key, st.st_dev, st.st_ino);
            }
            continue;
        }

        if (h.magic != kSegmentMagic) return ERROR_INVALID_HANDLE;
        if (h.payloadSize > mapped - kSegmentPayloadOffset) return ERROR_INVALID_HANDLE;  // cut short

        {
            HeaderLock lock(h);
            if (!lock.held()) return ERROR_INVALID_HANDLE;
            if (h.state.load() == kSegmentDead) {
                unlinkIfBound(key, st.st_dev, st.st_ino);
                continue;
            }
            prune(h);
            if (h.holderCount == 0) {
                // Stale: everyone who held it died without closing. It does not exist any more.
                h.state.store(kSegmentDead);
                unlinkIfBound(key, st.st_dev, st.st_ino);
                if (request.create) continue;
                return ERROR_FILE_NOT_FOUND;
            }
            if (h.kind != static_cast<uint32_t>(request.kind)) return ERROR_INVALID_HANDLE;
            if (h.payloadSize < request.minPayload) return ERROR_INVALID_HANDLE;
            if (!addHolder(h, static_cast<int32_t>(::getpid()))) return ERROR_NOT_ENOUGH_MEMORY;
        }
        out = std::make_unique<NamedSegment>(Token{}, key, request.keepFd ? fd.release() : -1,
                                             mapping.release(), mapped, st.st_dev, st.st_ino);
        if (existed) *existed = true;
        return ERROR_SUCCESS;
    }
}

}  // namespace plat
