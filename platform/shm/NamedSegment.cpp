#include "platform/shm/NamedSegment.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/base/ObjectName.h"
#include "platform/base/WinError.h"
#include "platform/process/ProcessControl.h"
#include "platform/shm/GuardedCopy.h"
#include "platform/shm/StaleObjects.h"

namespace plat {

namespace {

// How long an opener waits for a creator still filling its object in. Real time, not the injected
// clock: what is awaited is another process's progress, which takes microseconds unless it died.
constexpr std::chrono::milliseconds kCreatorWait{500};

// Objects are files of the shared-memory directory; we open them there ourselves so that nothing but
// a plain file is followed (O_NOFOLLOW) and nothing blocks (a FIFO planted under our name).
constexpr mode_t kObjectMode = 0600;
// The private name a creator makes its object under: the key, this mark and the creator's thread id.
// An escaped name never holds a "~" followed by a letter that is no hex digit.
constexpr std::string_view kCreationMark = "~t";

std::string pathOf(const std::string& key) {
    return std::string(kSharedMemoryDirectory) + key;
}

int openByKey(const std::string& key, int access) {
    return ::open(pathOf(key).c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// Whether an object found under one of our names may be used: a plain file of the user our names are
// made for that nobody else can write.
bool ownedByUs(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == objectOwner() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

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
// prune puts right, so the lock is made consistent and used on. A sweep only tries it: a lock that is
// taken means a live holder at work.
class HeaderLock {
  public:
    explicit HeaderLock(SegmentHeader& header, bool wait = true) : lock_(&header.lock) {
        const int r = wait ? pthread_mutex_lock(lock_) : pthread_mutex_trylock(lock_);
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

// A zombie counts as dead: it holds nothing any more, and its parent may reap it late or never. A pid
// we cannot look at may still hold the object.
bool processAlive(int32_t pid) {
    return pid > 0 && processLiveness(pid) != ProcessLiveness::Dead;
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
    const int fd = openByKey(key, O_RDONLY);
    if (fd < 0) return;
    struct stat st {};
    const bool same = ::fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
    ::close(fd);
    if (same) ::unlink(pathOf(key).c_str());
}

// Sizes and maps an object whose descriptor this process holds alone (a private name it just made, or an
// anonymous object) and names this process its initialiser.
uint32_t prepare(Descriptor& fd, const NamedSegment::Request& request, std::byte*& base, size_t& size,
                 struct stat& st) {
    size = kSegmentPayloadOffset + request.payloadSize;
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0 || ::fstat(fd.get(), &st) != 0) {
        return errorFromErrno(errno);
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (p == MAP_FAILED) return errorFromErrno(errno);
    base = static_cast<std::byte*>(p);
    reinterpret_cast<SegmentHeader*>(base)->initialiser.store(static_cast<int32_t>(::getpid()));
    return ERROR_SUCCESS;
}

// Fills the header and the payload of a prepared object in and marks it ready. The magic goes before the
// ready mark, so a valid magic also vouches for the lock.
void finish(std::byte* base, const NamedSegment::Request& request) {
    auto& h = *reinterpret_cast<SegmentHeader*>(base);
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
    if (request.init) request.init(std::span<std::byte>(base + kSegmentPayloadOffset, request.payloadSize));
    h.state.store(kSegmentReady, std::memory_order_release);
}

std::string creationKey(const std::string& key) {
    return key + std::string(kCreationMark) + std::to_string(::gettid());
}

// The thread id in a creator's private name, 0 when `key` is no such name.
pid_t creatorOf(const std::string& key) {
    const size_t mark = key.rfind(kCreationMark);
    if (mark == std::string::npos) return 0;
    const std::string_view digits = std::string_view(key).substr(mark + kCreationMark.size());
    if (digits.empty() || digits.size() > 9) return 0;
    pid_t tid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        tid = tid * 10 + (c - '0');
    }
    return tid;
}

// Makes a new object of `key`: under the thread's private name first, sized and with this process as its
// initialiser, then linked under `key`. ERROR_ALREADY_EXISTS when the name was taken first. On success
// `fd` holds its descriptor and `base` its mapping.
uint32_t createNamed(const std::string& key, const NamedSegment::Request& request, int& fd, std::byte*& base,
                     size_t& size, struct stat& st) {
    const std::string privatePath = pathOf(creationKey(key));
    constexpr int kCreate = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int raw = ::open(privatePath.c_str(), kCreate, kObjectMode);
    if (raw < 0 && errno == EEXIST) {
        // A thread that had our id died at this step. Its leftover goes; a file of anyone else stays.
        struct stat left {};
        if (::lstat(privatePath.c_str(), &left) != 0 || !ownedByUs(left)) return ERROR_ACCESS_DENIED;
        ::unlink(privatePath.c_str());
        raw = ::open(privatePath.c_str(), kCreate, kObjectMode);
    }
    if (raw < 0) return errorFromErrno(errno);
    Descriptor made(raw);
    // The umask must not take our own access away from our other processes.
    uint32_t error = ::fchmod(made.get(), kObjectMode) == 0 ? prepare(made, request, base, size, st)
                                                            : errorFromErrno(errno);
    if (error == ERROR_SUCCESS && ::link(privatePath.c_str(), pathOf(key).c_str()) != 0)
        error = errno == EEXIST ? ERROR_ALREADY_EXISTS : errorFromErrno(errno);
    ::unlink(privatePath.c_str());
    if (error != ERROR_SUCCESS) {
        if (base) ::munmap(base, size);
        base = nullptr;
        return error;
    }
    fd = made.release();
    return ERROR_SUCCESS;
}

}  // namespace

NamedSegment::NamedSegment(Token, std::string key, int fd, std::byte* base, size_t mapped, dev_t dev,
                           ino_t ino, const Checked& checked)
    : key_(std::move(key)),
      fd_(fd),
      base_(base),
      mapped_(mapped),
      dev_(dev),
      ino_(ino),
      payloadSize_(checked.payloadSize),
      kind_(checked.kind),
      foreign_(checked.foreign) {}

NamedSegment::~NamedSegment() {
    while (units_.load() != 0) release();
    ::munmap(base_, mapped_);
    if (fd_ >= 0) ::close(fd_);
}

SegmentHeader& NamedSegment::header() const {
    return *reinterpret_cast<SegmentHeader*>(base_);
}

uint32_t NamedSegment::retain() {
    if (foreign_) {
        units_.fetch_add(1);
        return ERROR_SUCCESS;
    }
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
    if (foreign_) return;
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
    // Ours alone, as a named object is: a process it is handed to checks that nobody else may reach it.
    if (::fchmod(fd.get(), kObjectMode) != 0) return errorFromErrno(errno);
    std::byte* base = nullptr;
    size_t size = 0;
    struct stat st {};
    if (const uint32_t error = prepare(fd, request, base, size, st)) {
        if (base) ::munmap(base, size);
        return error;
    }
    finish(base, request);
    out = std::make_unique<NamedSegment>(Token{}, std::string(), request.keepFd ? fd.release() : -1, base,
                                         size, st.st_dev, st.st_ino, Checked::of(request));
    return ERROR_SUCCESS;
}

uint32_t NamedSegment::adopt(int fd, uint32_t owner, const Request& request,
                             std::unique_ptr<NamedSegment>& out) {
    out.reset();
    struct stat st {};
    struct statfs fileSystem {};
    if (fd < 0) return ERROR_INVALID_HANDLE;
    if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &fileSystem) != 0) return errorFromErrno(errno);
    // Shared memory only: a file of a disk or of a user's FUSE mount could stall every access to it.
    if (!S_ISREG(st.st_mode) || fileSystem.f_type != TMPFS_MAGIC) return ERROR_INVALID_HANDLE;
    if (st.st_uid != owner || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return ERROR_ACCESS_DENIED;
    if (static_cast<uint64_t>(st.st_size) < kSegmentPayloadOffset) return ERROR_INVALID_HANDLE;
    const auto mapped = static_cast<size_t>(st.st_size);
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return errorFromErrno(errno);
    Mapping mapping(p, mapped);
    const auto& h = *static_cast<const SegmentHeader*>(p);
    Checked checked{0, request.kind, true};
    {
        // The sender may cut the object short or rewrite it at any moment: what is checked is read once.
        SharedAccessGuard guard(p, sizeof(SegmentHeader));
        const bool ready = h.state.load(std::memory_order_acquire) == kSegmentReady;
        const uint32_t magic = h.magic;
        const uint32_t kind = h.kind;
        const uint64_t payloadSize = h.payloadSize;
        if (guard.faulted() || !ready || magic != kSegmentMagic ||
            kind != static_cast<uint32_t>(request.kind) || payloadSize < request.minPayload ||
            payloadSize > mapped - kSegmentPayloadOffset)
            return ERROR_INVALID_HANDLE;
        checked.payloadSize = static_cast<size_t>(payloadSize);
    }
    int kept = -1;
    if (request.keepFd && (kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0) return errorFromErrno(errno);
    out = std::make_unique<NamedSegment>(Token{}, std::string(), kept, mapping.release(), mapped, st.st_dev,
                                         st.st_ino, checked);
    return ERROR_SUCCESS;
}

uint32_t NamedSegment::open(const std::string& key, const Request& request,
                            std::unique_ptr<NamedSegment>& out, bool* existed) {
    out.reset();
    if (existed) *existed = false;
    // What dead processes left goes before this process's first named object.
    static std::once_flag swept;
    std::call_once(swept, [] { removeStaleObjects(); });
    const auto deadline = std::chrono::steady_clock::now() + kCreatorWait;
    const auto pastDeadline = [&] { return std::chrono::steady_clock::now() > deadline; };

    for (bool first = true;; first = false) {
        // Retries (a dead object, a creator at work) are bounded; a plain open never gets here twice.
        if (!first && pastDeadline()) return ERROR_INVALID_HANDLE;

        const int raw = openByKey(key, O_RDWR);
        if (raw < 0) {
            if (errno != ENOENT) return errorFromErrno(errno);
            if (!request.create) return ERROR_FILE_NOT_FOUND;
            int made = -1;
            std::byte* base = nullptr;
            size_t size = 0;
            struct stat st {};
            const uint32_t error = createNamed(key, request, made, base, size, st);
            if (error == ERROR_ALREADY_EXISTS) continue;  // someone was first: open theirs
            if (error != ERROR_SUCCESS) return error;
            finish(base, request);
            out = std::make_unique<NamedSegment>(Token{}, key, request.keepFd ? made : -1, base, size,
                                                 st.st_dev, st.st_ino, Checked::of(request));
            if (!request.keepFd) ::close(made);
            return ERROR_SUCCESS;
        }
        Descriptor fd(raw);

        // Whose it is and its size first: nothing of another user is ever mapped, and nothing beyond the
        // end of the object, so a short object cannot raise SIGBUS. Size 0 is no object of ours (ours
        // get their size before their name); it is waited for as a creator at work, boundedly.
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return errorFromErrno(errno);
        if (!ownedByUs(st)) return ERROR_ACCESS_DENIED;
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
        const Checked checked{static_cast<size_t>(h.payloadSize), static_cast<SegmentKind>(h.kind), false};
        out = std::make_unique<NamedSegment>(Token{}, key, request.keepFd ? fd.release() : -1,
                                             mapping.release(), mapped, st.st_dev, st.st_ino, checked);
        if (existed) *existed = true;
        return ERROR_SUCCESS;
    }
}

bool NamedSegment::removeIfStale(const std::string& key) {
    if (const pid_t creator = creatorOf(key); creator != 0) {
        // A creator's private name: it goes with its thread.
        struct stat st {};
        if (processAlive(creator) || ::lstat(pathOf(key).c_str(), &st) != 0 || !ownedByUs(st)) return false;
        return ::unlink(pathOf(key).c_str()) == 0;
    }
    Descriptor fd(openByKey(key, O_RDWR));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !ownedByUs(st)) return false;
    if (static_cast<uint64_t>(st.st_size) < kSegmentPayloadOffset) return false;  // not one of ours to judge
    void* p = ::mmap(nullptr, kSegmentPayloadOffset, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (p == MAP_FAILED) return false;
    Mapping mapping(p, kSegmentPayloadOffset);
    SharedAccessGuard guard(p, sizeof(SegmentHeader));
    auto& h = *static_cast<SegmentHeader*>(p);
    // The same rules as an open applies, without becoming a holder and without waiting.
    if (h.state.load(std::memory_order_acquire) == kSegmentInitialising) {
        int32_t pid = h.initialiser.load();
        if (pid <= 0 || processAlive(pid) || !h.initialiser.compare_exchange_strong(pid, ::getpid()))
            return false;
        h.state.store(kSegmentDead);
        unlinkIfBound(key, st.st_dev, st.st_ino);
        return true;
    }
    if (h.magic != kSegmentMagic || guard.faulted()) return false;
    HeaderLock lock(h, false);
    if (!lock.held()) return false;
    if (h.state.load() != kSegmentDead) {
        prune(h);
        if (h.holderCount != 0) return false;
        h.state.store(kSegmentDead);
    }
    unlinkIfBound(key, st.st_dev, st.st_ino);
    return true;
}

}  // namespace plat
