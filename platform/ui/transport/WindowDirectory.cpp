#include "platform/ui/transport/WindowDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/ui/transport/Endpoint.h"
#include "platform/ui/transport/ProcessIdentity.h"
#include "platform/ui/transport/RuntimeDirectory.h"
#include "platform/ui/transport/StagingFolder.h"

namespace plat::ui {

namespace {

constexpr uint32_t kMagic = 0x4E574B56;  // "VKWN"
constexpr uint32_t kVersion = 2;
constexpr uint16_t kTopLevel = 1;
constexpr mode_t kFileMode = 0640;
constexpr size_t kFileSize = sizeof(WindowFileHeader) + kWindowRecords * sizeof(WindowRecord);
constexpr std::string_view kPrefix = "windows.";

constexpr uint32_t slotOfHandle(Hwnd hwnd) {
    return hwnd >> 20;
}
constexpr uint32_t indexOfHandle(Hwnd hwnd) {
    return (hwnd & 0xFF) - 1;  // 0xFFFFFFFF for index byte 0
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

void copyName(char* field, size_t capacity, std::string_view text) {
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, capacity - n);
}

std::string_view bounded(const char* field, size_t capacity) {
    return {field, strnlen(field, capacity)};
}

bool readAll(int fd, void* buffer, size_t size, off_t at) {
    return ::pread(fd, buffer, size, at) == static_cast<ssize_t>(size);
}

bool writeAll(int fd, const void* buffer, size_t size, off_t at) {
    return ::pwrite(fd, buffer, size, at) == static_cast<ssize_t>(size);
}

off_t recordOffset(uint32_t index) {
    return static_cast<off_t>(sizeof(WindowFileHeader) + index * sizeof(WindowRecord));
}

// The user a live process runs as (the owner of its /proc entry).
bool processUser(uint32_t pid, uid_t& uid) {
    struct stat process {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &process) != 0) return false;
    uid = process.st_uid;
    return true;
}

// Whether the open file `fd` (`st` its status) is a whole windows file of `slot`, with its head read into
// `header`: its entries are those of the process it names only when that process runs as the file's
// owner, and only the owner may write it; under the directory owner's slots, only a file of the owner's.
bool wholeFile(int fd, const struct stat& st, uint32_t slot, WindowFileHeader& header) {
    uid_t user = 0;
    return S_ISREG(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
           (slot > kOwnerSlots || st.st_uid == RuntimeDirectory::owner()) &&
           static_cast<size_t>(st.st_size) == kFileSize && readAll(fd, &header, sizeof header, 0) &&
           header.magic == kMagic && header.version == kVersion && header.slot == slot &&
           processUser(header.pid, user) && user == st.st_uid;
}

// What the watch of the directory hears of: a name made, deleted or moved there, the directory itself
// gone. A file's own watch hears of every write to it (through whatever name), its close after
// writing, its owner, mode or links changed, and of its deletion or move.
constexpr uint32_t kNameChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kFileChanges = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// Lookups between two tries at making our inotify instance after one was refused.
constexpr uint32_t kWatchRetry = 256;

// Forks this process came through: a child forked without exec shares its parent's inotify instance,
// whose news are the parent's to take.
std::atomic<uint64_t> gForks{0};

void countFork() {
    gForks.fetch_add(1, std::memory_order_relaxed);
}

WindowDirectory* gDirectory = nullptr;  // kept to the end: windows are removed from exit paths

void removeAtExit() {
    if (gDirectory) gDirectory->removeOwnFile();
}

}  // namespace

WindowDirectory* WindowDirectory::get(uint32_t& error) {
    static std::once_flag once;
    static uint32_t status = 0;
    std::call_once(once, [] {
        const std::filesystem::path& dir = RuntimeDirectory::get(status);
        if (status != 0) return;
        gDirectory = new WindowDirectory(dir);
        std::atexit(removeAtExit);
        pthread_atfork(nullptr, nullptr, countFork);
    });
    error = status;
    return gDirectory;
}

std::string WindowDirectory::fileName(uint32_t slot) {
    return std::string(kPrefix) + std::to_string(slot);
}

uint32_t WindowDirectory::slotOf(std::string_view name) {
    if (!name.starts_with(kPrefix)) return 0;
    name.remove_prefix(kPrefix.size());
    if (name.empty() || name.size() > 4 || name[0] == '0') return 0;
    uint32_t slot = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return 0;
        slot = slot * 10 + static_cast<uint32_t>(c - '0');
    }
    return slot <= kWindowSlots ? slot : 0;
}

uint32_t WindowDirectory::stage(StagingFolder& folder, int& fd) {
    // Readable by the directory's group (every process there reads it), writable by us alone.
    if (const uint32_t error = folder.create(kFileMode, RuntimeDirectory::group(), fd)) return error;
    if (::ftruncate(fd, static_cast<off_t>(kFileSize)) != 0 ||
        !writeAll(fd, records_.data(), sizeof records_, recordOffset(0)) ||
        !writeAll(fd, &header_, sizeof header_, 0)) {
        const uint32_t error = errorFromErrno(errno != 0 ? errno : EIO);
        ::close(fd);
        fd = -1;
        return error;
    }
    return 0;
}

uint32_t WindowDirectory::adopt(int fd, const std::string& name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const uint32_t error = errorFromErrno(errno);
        ::close(fd);
        return error;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    name_ = name;
    return 0;
}

uint32_t WindowDirectory::publish(const std::string& name) {
    uint32_t error = 0;
    const std::unique_ptr<StagingFolder> folder = StagingFolder::make(dir_, name, error);
    if (!folder) return error;
    int fd = -1;
    if ((error = stage(*folder, fd)) != 0) return error;
    if ((error = folder->place(name, true)) != 0) {
        ::close(fd);
        return error;
    }
    return adopt(fd, name);
}

bool WindowDirectory::takeOver(const std::string& name, uint32_t slot) {
    const std::filesystem::path path = dir_ / name;
    struct stat found {};
    if (::lstat(path.c_str(), &found) != 0) return errno == ENOENT;
    if (S_ISREG(found.st_mode)) {
        // Whole, of the process it names, which runs as the file's owner: a live process's file. One that
        // changed since it was found is left to whoever changed it.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd >= 0) {
            struct stat st {};
            WindowFileHeader header{};
            const bool same = ::fstat(fd, &st) == 0 && st.st_dev == found.st_dev && st.st_ino == found.st_ino;
            const bool live = same && wholeFile(fd, st, slot, header) &&
                              ProcessIdentity::isAlive(header.pid, header.startTime);
            ::close(fd);
            if (!same || live) return false;
        }
    }
    return StagingFolder::removeFound(dir_, name, found);
}

std::vector<std::string> WindowDirectory::clearStale(const std::filesystem::path& dir, size_t share) {
    struct Held {
        uint32_t pid;
        std::string name;
        struct stat found;
    };
    std::vector<std::string> removed;
    std::map<uid_t, std::vector<Held>> held;  // by user, in the order of their slots
    for (uint32_t slot = 1; slot <= kWindowSlots; ++slot) {
        const std::string name = fileName(slot);
        struct stat found {};
        if (::lstat((dir / name).c_str(), &found) != 0) continue;
        WindowFileHeader header{};
        bool live = false;
        if (S_ISREG(found.st_mode)) {
            const int fd = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0) continue;
            struct stat st {};
            const bool same = ::fstat(fd, &st) == 0 && st.st_dev == found.st_dev && st.st_ino == found.st_ino;
            live = same && wholeFile(fd, st, slot, header) &&
                   ProcessIdentity::isAlive(header.pid, header.startTime);
            ::close(fd);
            if (!same) continue;  // changed since it was found: looked at again in the next round
        }
        if (!live) {
            if (StagingFolder::removeFound(dir, name, found)) removed.push_back(name);
        } else if (found.st_uid != RuntimeDirectory::owner() && found.st_uid != 0) {
            held[found.st_uid].push_back({header.pid, name, found});
        }
    }
    for (auto& [uid, files] : held) {
        std::vector<uint32_t> processes;
        for (const Held& file : files) {
            const bool copy = std::find(processes.begin(), processes.end(), file.pid) != processes.end();
            if (!copy && processes.size() < share) {
                processes.push_back(file.pid);
                continue;
            }
            if (StagingFolder::removeFound(dir, file.name, file.found)) removed.push_back(file.name);
        }
    }
    return removed;
}

uint32_t WindowDirectory::claim() {
    header_ = WindowFileHeader{};
    header_.magic = kMagic;
    header_.version = kVersion;
    header_.pid = ProcessIdentity::selfPid();
    header_.startTime = ProcessIdentity::selfStartTime();
    // Our endpoint listens before any window of ours is entered.
    std::strncpy(header_.socketTag, Endpoint::socketTag(), sizeof header_.socketTag - 1);
    uint32_t error = 0;
    // One file, made whole before it takes a name, tried under one slot after another.
    const std::unique_ptr<StagingFolder> folder = StagingFolder::make(dir_, "windows", error);
    if (!folder) return error;
    int fd = -1;
    if ((error = stage(*folder, fd)) != 0) return error;
    // The owner's slots come first for the owner; no other user's process takes one.
    const uint32_t first = ::geteuid() == RuntimeDirectory::owner() ? 1 : kOwnerSlots + 1;
    for (uint32_t slot = first; slot <= kWindowSlots; ++slot) {
        header_.slot = slot;
        if (!writeAll(fd, &header_.slot, sizeof header_.slot, offsetof(WindowFileHeader, slot))) {
            error = errorFromErrno(errno != 0 ? errno : EIO);
            break;
        }
        const std::string name = fileName(slot);
        error = folder->place(name, false);
        if (error == ERROR_ALREADY_EXISTS && takeOver(name, slot)) error = folder->place(name, false);
        if (error == ERROR_ALREADY_EXISTS) continue;
        if (error != 0) break;
        if ((error = adopt(fd, name)) != 0) return error;
        slot_ = slot;
        return 0;
    }
    ::close(fd);
    return error != 0 && error != ERROR_ALREADY_EXISTS ? error : ERROR_NOT_ENOUGH_MEMORY;
}

uint32_t WindowDirectory::add(std::string_view className, std::string_view title, bool topLevel, uint32_t tid,
                              Hwnd& out) {
    out = 0;
    std::lock_guard guard(lock_);
    if (slot_ == 0) {
        if (const uint32_t error = claim()) return error;
    }
    uint32_t index = 0;
    while (index < kWindowRecords && records_[index].hwnd != 0) ++index;
    if (index == kWindowRecords) return ERROR_NOT_ENOUGH_MEMORY;
    WindowRecord& record = records_[index];
    const uint32_t generation = ((record.reserved1 + 1) & 0xFFF) == 0 ? 1 : (record.reserved1 + 1) & 0xFFF;
    record.reserved1 = generation;  // the entry's last generation, kept with it
    record.tid = tid;
    record.flags = topLevel ? kTopLevel : 0;
    copyName(record.className, sizeof record.className, className);
    copyName(record.title, sizeof record.title, title);
    const Hwnd hwnd = (slot_ << 20) | (generation << 8) | (index + 1);
    record.hwnd = 0;
    // The entry first, its handle last: a reader never takes a half-written entry for a window.
    if (index + 1 > header_.highWater) {
        header_.highWater = index + 1;
        writeAll(fd_, &header_, sizeof header_, 0);
    }
    writeAll(fd_, &record, sizeof record, recordOffset(index));
    record.hwnd = hwnd;
    if (!writeAll(fd_, &record.hwnd, sizeof record.hwnd, recordOffset(index))) {
        record.hwnd = 0;
        return errorFromErrno(errno);
    }
    out = hwnd;
    return 0;
}

void WindowDirectory::remove(Hwnd hwnd) {
    std::lock_guard guard(lock_);
    const uint32_t index = indexOfHandle(hwnd);
    if (slot_ == 0 || slotOfHandle(hwnd) != slot_ || index >= kWindowRecords || records_[index].hwnd != hwnd)
        return;
    records_[index].hwnd = 0;
    writeAll(fd_, &records_[index].hwnd, sizeof(uint32_t), recordOffset(index));
}

bool WindowDirectory::watching() {
    const uint64_t forks = gForks.load(std::memory_order_relaxed);
    if (changes_ >= 0 && forkCount_ == forks) return true;
    if (changes_ >= 0) {
        // The instance of the process we were forked from, shared with it: neither its news nor its
        // watches are ours to take.
        forgetForeignFiles(false);
        ::close(changes_);
        changes_ = -1;
        unwatchable_ = false;
    }
    // Refused (too many instances of our user, say): asked again now and then.
    if (unwatchable_ && ++refusedLookups_ % kWatchRetry != 0) return false;
    changes_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    directoryWatch_ = changes_ < 0 ? -1 : ::inotify_add_watch(changes_, dir_.c_str(), kNameChanges);
    if (directoryWatch_ < 0) {
        if (changes_ >= 0) ::close(changes_);
        changes_ = -1;
        unwatchable_ = true;
        return false;
    }
    forkCount_ = forks;
    return true;
}

void WindowDirectory::takeChanges() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(changes_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            forgetForeignFiles(true);  // what changed cannot be told: nothing is kept
            return;
        }
        bool directoryGone = false;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                forgetForeignFiles(true);
            } else if (event->wd == directoryWatch_) {
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    directoryGone = true;
                } else if (event->len > 0) {
                    if (const uint32_t slot = slotOf({event->name, strnlen(event->name, event->len)}))
                        dropForeignFile(slot);
                }
            } else if (const auto watched = watchedFiles_.find(event->wd); watched != watchedFiles_.end()) {
                dropForeignFile(watched->second);
            }
        }
        if (directoryGone) {
            // Not where it was any more: the next lookup watches whatever directory is there now.
            forgetForeignFiles(false);
            ::close(changes_);
            changes_ = -1;
            return;
        }
    }
}

bool WindowDirectory::readForeignFile(uint32_t slot, ForeignFile& out) {
    const std::filesystem::path path = dir_ / fileName(slot);
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    ++foreignReads_;
    // Watched before anything is read: whatever happens to the file from here on is heard of.
    int watch = -1;
    if (changes_ >= 0) {
        watch = ::inotify_add_watch(changes_, ("/proc/self/fd/" + std::to_string(fd)).c_str(), kFileChanges);
        // A watch is the file's, whatever its name: under another slot it is nothing to keep.
        if (const auto other = watchedFiles_.find(watch); watch >= 0 && other != watchedFiles_.end())
            dropForeignFile(other->second, false);
    }
    struct stat st {};
    WindowFileHeader header{};
    bool whole = ::fstat(fd, &st) == 0 && st.st_dev == named.st_dev && st.st_ino == named.st_ino &&
                 wholeFile(fd, st, slot, header);
    out.entries.clear();
    if (whole) {
        std::vector<WindowRecord> records(std::min(header.highWater, kWindowRecords));
        whole = readAll(fd, records.data(), records.size() * sizeof(WindowRecord), recordOffset(0));
        for (uint32_t i = 0; whole && i < records.size(); ++i) {
            if (records[i].hwnd != 0) out.entries.emplace_back(i, records[i]);
        }
    }
    ::close(fd);
    if (!whole) {
        if (watch >= 0) ::inotify_rm_watch(changes_, watch);
        return false;
    }
    out.watch = watch;
    out.owner = st.st_uid;
    out.header = header;
    if (watch >= 0) watchedFiles_[watch] = slot;
    return true;
}

const WindowDirectory::ForeignFile* WindowDirectory::foreignFile(uint32_t slot, bool kept) {
    if (!kept && watching()) takeChanges();
    if (const auto held = foreign_.find(slot); held != foreign_.end()) {
        held->second.used = ++lookups_;
        return &held->second;
    }
    if (kept) return nullptr;
    ForeignFile file;
    if (!readForeignFile(slot, file)) return nullptr;
    file.used = ++lookups_;
    if (file.watch < 0) {
        // Nobody would tell us of its changes: good for this lookup only.
        unwatched_ = std::move(file);
        return &unwatched_;
    }
    if (foreign_.size() >= kForeignFilesKept) {
        const auto oldest =
            std::min_element(foreign_.begin(), foreign_.end(),
                             [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
        dropForeignFile(oldest->first);
    }
    return &(foreign_[slot] = std::move(file));
}

void WindowDirectory::dropForeignFile(uint32_t slot, bool unwatch) {
    const auto kept = foreign_.find(slot);
    if (kept == foreign_.end()) return;
    if (kept->second.watch >= 0) {
        watchedFiles_.erase(kept->second.watch);
        if (unwatch && changes_ >= 0) ::inotify_rm_watch(changes_, kept->second.watch);
    }
    foreign_.erase(kept);
}

void WindowDirectory::forgetForeignFiles(bool unwatch) {
    for (const auto& [slot, file] : foreign_) {
        if (unwatch && changes_ >= 0 && file.watch >= 0) ::inotify_rm_watch(changes_, file.watch);
    }
    foreign_.clear();
    watchedFiles_.clear();
}

bool WindowDirectory::readForeign(uint32_t slot, uint32_t index, WindowFileHeader& header,
                                  WindowRecord& record, uid_t* owner, bool live,
                                  std::vector<WindowRecord>* all, bool kept) {
    {
        std::lock_guard guard(foreignLock_);
        const ForeignFile* file = foreignFile(slot, kept);
        if (!file) return false;
        header = file->header;
        record = WindowRecord{};
        for (const auto& [at, entry] : file->entries) {
            if (at == index) record = entry;
            if (all) all->push_back(entry);
        }
        if (owner) *owner = file->owner;
    }
    return !live || ProcessIdentity::isAlive(header.pid, header.startTime);
}

bool WindowDirectory::entry(Hwnd hwnd, WindowFileHeader& header, WindowRecord& record, bool live, bool kept) {
    const uint32_t slot = slotOfHandle(hwnd);
    const uint32_t index = indexOfHandle(hwnd);
    if (slot == 0 || index >= kWindowRecords) return false;
    {
        std::lock_guard guard(lock_);
        if (slot == slot_) {
            if (records_[index].hwnd != hwnd) return false;
            header = header_;
            record = records_[index];
            return true;
        }
    }
    return readForeign(slot, index, header, record, nullptr, live, nullptr, kept) && record.hwnd == hwnd;
}

bool WindowDirectory::owner(Hwnd hwnd, WindowOwner& out, bool kept) {
    WindowFileHeader header{};
    WindowRecord record{};
    // Whether the owner still runs is its callers' question (the directory may name a process that
    // has died since, as the handle's reader learns when it asks). A window that what we kept does not
    // hold may have come since: then the file is checked.
    if (!(kept && entry(hwnd, header, record, false, true)) && !entry(hwnd, header, record, false))
        return false;
    out = {header.pid, record.tid, header.startTime, {}};
    // What the file says is only a name for its own process's socket: checked before it becomes one.
    const std::string_view tag(header.socketTag, strnlen(header.socketTag, sizeof header.socketTag));
    if (tag.size() < out.socketTag.size() && Endpoint::validTag(tag))
        std::copy(tag.begin(), tag.end(), out.socketTag.begin());
    return true;
}

Hwnd WindowDirectory::find(const char* className, const char* title, const uint32_t* uid) {
    const bool anyClass = !className || !*className;
    const bool anyTitle = !title || !*title;
    auto matches = [&](const WindowRecord& record) {
        return record.hwnd != 0 && (record.flags & kTopLevel) &&
               (anyClass || equalsNoCase(bounded(record.className, sizeof record.className), className)) &&
               (anyTitle || equalsNoCase(bounded(record.title, sizeof record.title), title));
    };
    std::vector<uint32_t> slots;
    if (DIR* dir = ::opendir(dir_.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (const uint32_t slot = slotOf(entry->d_name)) slots.push_back(slot);
        }
        ::closedir(dir);
    }
    std::sort(slots.begin(), slots.end());
    for (const uint32_t slot : slots) {
        {
            std::lock_guard guard(lock_);
            if (slot == slot_) {
                if (uid && *uid != ::geteuid()) continue;
                for (uint32_t i = 0; i < header_.highWater; ++i) {
                    if (matches(records_[i])) return records_[i].hwnd;
                }
                continue;
            }
        }
        WindowFileHeader header{};
        WindowRecord unused{};
        uid_t fileOwner = 0;
        std::vector<WindowRecord> records;
        if (!readForeign(slot, kWindowRecords, header, unused, &fileOwner, true, &records)) continue;
        if (uid ? fileOwner != *uid : !RuntimeDirectory::trusts(fileOwner)) continue;
        for (const WindowRecord& record : records) {
            if (matches(record) && slotOfHandle(record.hwnd) == slot) return record.hwnd;
        }
    }
    return 0;
}

bool WindowDirectory::setTitle(Hwnd hwnd, std::string_view title) {
    std::lock_guard guard(lock_);
    const uint32_t index = indexOfHandle(hwnd);
    if (slot_ == 0 || slotOfHandle(hwnd) != slot_ || index >= kWindowRecords || records_[index].hwnd != hwnd)
        return false;
    WindowRecord& record = records_[index];
    copyName(record.title, sizeof record.title, title);
    writeAll(fd_, record.title, sizeof record.title, recordOffset(index) + offsetof(WindowRecord, title));
    return true;
}

bool WindowDirectory::title(Hwnd hwnd, std::string& out) {
    WindowFileHeader header{};
    WindowRecord record{};
    if (!entry(hwnd, header, record, true)) return false;
    out.assign(bounded(record.title, sizeof record.title));
    return true;
}

uint32_t WindowDirectory::reassert(std::filesystem::path& path) {
    std::lock_guard guard(lock_);
    if (slot_ == 0 || static_cast<uint32_t>(::getpid()) != header_.pid) return 0;
    path = dir_ / name_;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) return 0;
    // Gone, or someone else's in its place: ours goes back under the same name, over theirs.
    return publish(name_);
}

uint64_t WindowDirectory::foreignReads() {
    std::lock_guard guard(foreignLock_);
    return foreignReads_;
}

void WindowDirectory::removeOwnFile() {
    std::lock_guard guard(lock_);
    // A child forked without exec that ends with exit() holds our state too, but not our file.
    if (slot_ == 0 || static_cast<uint32_t>(::getpid()) != header_.pid) return;
    struct stat st {};
    const std::filesystem::path path = dir_ / name_;
    if (::lstat(path.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path.c_str());
    slot_ = 0;
}

}  // namespace plat::ui
