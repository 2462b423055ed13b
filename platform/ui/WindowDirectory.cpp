/*
 * Keeps the machine-wide window table in a shared file opened through SharedTable: a 64-byte
 * header followed by 4096 records of 512 bytes. Every writer (add, remove, find's cleanup,
 * setTitle) and every reader of the names holds SharedTable::Lock. owner reads only the atomic
 * fields and checks the handle before and after. A record is free while its hwnd field is 0; add
 * fills the other fields first and stores the handle last. get must be called first and yields the
 * one instance the process shares.
 */
#include "platform/ui/WindowDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/WinError.h"
#include "platform/ui/ProcessIdentity.h"
#include "platform/ui/RuntimeDirectory.h"

namespace plat::ui {

namespace {

constexpr uint32_t kMagic = 0x4E574B56;  // "VKWN"
constexpr uint32_t kVersion = 1;
constexpr uint16_t kTopLevel = 1;
// 64 + 4096 × 512 = 2,097,216 bytes, the size the table is opened with.
constexpr size_t kTableSize = sizeof(WindowDirectoryHeader) + kWindowRecords * sizeof(WindowRecord);

// The fields live in memory that other processes map, so each access that may race goes through
// atomic_ref; the fields themselves stay plain types to keep the fixed layout.
template <class T>
std::atomic_ref<T> shared(T& field) {
    return std::atomic_ref<T>(field);
}

// Only A–Z are folded, so every other byte must match exactly; texts of different lengths never
// match.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// Copies at most capacity − 1 bytes and zeroes the rest, so the field always ends in a zero and
// keeps no bytes of an older, longer name: with capacity 128 and a 200-byte text, 127 bytes are
// copied and one zero follows. capacity must be at least 1.
void copyName(char* field, size_t capacity, std::string_view text) {
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, capacity - n);
}

// Records start right after the header: record i (0-based) is at base + 64 + i × 512.
WindowRecord* records(std::byte* base) {
    return reinterpret_cast<WindowRecord*>(base + sizeof(WindowDirectoryHeader));
}

}  // namespace

// The first call opens the table; every later call returns the same pointer or repeats the same
// error code, and a failure is never retried. On success the object leaves the unique_ptr and is
// never freed.
WindowDirectory* WindowDirectory::get(uint32_t& error) {
    static std::once_flag once;
    static WindowDirectory* directory = nullptr;  // kept to the end: windows are removed from exit paths
    static uint32_t status = 0;
    std::call_once(once, [] {
        const std::filesystem::path& dir = RuntimeDirectory::get(status);
        if (status != 0) return;
        auto opened = std::make_unique<WindowDirectory>();
        status = opened->table_.open(dir, "windows", kTableSize, kMagic, kVersion);
        if (status == 0) directory = opened.release();
    });
    error = status;
    return directory;
}

WindowDirectoryHeader& WindowDirectory::header() const {
    return *reinterpret_cast<WindowDirectoryHeader*>(table_.data());
}

// Only the low 16 bits are read, so the generation is not checked here; callers compare the
// record's hwnd with the full handle. Index 0 and indexes above 4096 (the field can hold up to
// 65535) give null.
WindowRecord* WindowDirectory::record(Hwnd hwnd) const {
    const uint32_t index = (hwnd & 0xFFFF);
    if (index == 0 || index > kWindowRecords) return nullptr;
    return &records(table_.data())[index - 1];
}

uint32_t WindowDirectory::add(std::string_view className, std::string_view title, bool topLevel, uint32_t tid,
                              Hwnd& out) {
    out = 0;
    SharedTable::Lock lock(table_);
    WindowRecord* all = records(table_.data());
    uint32_t& highWater = header().highWater;
    WindowRecord* slot = nullptr;
    // A slot is sought in this order: the first free record below highWater, then the next record
    // never used, then a record whose process is no longer alive. All of it happens under the
    // lock, so two adders never take the same slot.
    for (uint32_t i = 0; i < std::min(highWater, kWindowRecords) && !slot; ++i) {
        if (shared(all[i].hwnd).load() == 0) slot = &all[i];
    }
    if (!slot && highWater < kWindowRecords) slot = &all[highWater++];
    for (uint32_t i = 0; i < kWindowRecords && !slot; ++i) {
        // Full: take over the record of a window whose process has died.
        if (!ProcessIdentity::isAlive(all[i].pid, all[i].startTime)) slot = &all[i];
    }
    if (!slot) return ERROR_NOT_ENOUGH_MEMORY;

    // Zeroing the handle first makes lock-free readers in owner fail their check while pid, tid
    // and startTime are rewritten; the release store at the end publishes them with the new
    // handle.
    shared(slot->hwnd).store(0, std::memory_order_release);
    // The generation skips 0 when it wraps: 65535 becomes 1.
    const uint16_t generation =
        static_cast<uint16_t>(slot->generation + 1 == 0x10000 ? 1 : slot->generation + 1);
    slot->generation = generation;
    slot->flags = topLevel ? kTopLevel : 0;
    copyName(slot->className, sizeof slot->className, className);
    copyName(slot->title, sizeof slot->title, title);
    shared(slot->pid).store(ProcessIdentity::selfPid(), std::memory_order_relaxed);
    shared(slot->tid).store(tid, std::memory_order_relaxed);
    shared(slot->startTime).store(ProcessIdentity::selfStartTime(), std::memory_order_relaxed);
    // Record index 2 with generation 5 gives 0x00050003; the low half is index + 1, so no issued
    // handle is 0.
    const Hwnd hwnd = (static_cast<uint32_t>(generation) << 16) | static_cast<uint32_t>(slot - all + 1);
    shared(slot->hwnd).store(hwnd, std::memory_order_release);
    out = hwnd;
    return 0;
}

void WindowDirectory::remove(Hwnd hwnd) {
    WindowRecord* rec = record(hwnd);
    if (!rec) return;
    SharedTable::Lock lock(table_);
    uint32_t current = hwnd;
    // The record is cleared only while it still holds this exact handle, so removing a stale
    // handle after the record was reused leaves the newer window in place.
    shared(rec->hwnd).compare_exchange_strong(current, 0, std::memory_order_release);
}

bool WindowDirectory::owner(Hwnd hwnd, WindowOwner& out) const {
    WindowRecord* rec = record(hwnd);
    if (!rec || shared(rec->hwnd).load(std::memory_order_acquire) != hwnd) return false;
    out.pid = shared(rec->pid).load(std::memory_order_relaxed);
    out.tid = shared(rec->tid).load(std::memory_order_relaxed);
    out.startTime = shared(rec->startTime).load(std::memory_order_relaxed);
    // The fence keeps the field loads above from moving past the second handle check, so a reuse
    // by add in between is caught.
    std::atomic_thread_fence(std::memory_order_acquire);
    // The record may have been reused meanwhile; then the handle in it has changed too.
    return shared(rec->hwnd).load(std::memory_order_relaxed) == hwnd;
}

Hwnd WindowDirectory::find(const char* className, const char* title, const uint32_t* uid) {
    const bool anyClass = !className || !*className;
    const bool anyTitle = !title || !*title;
    SharedTable::Lock lock(table_);
    WindowRecord* all = records(table_.data());
    // Only records below highWater can be in use. Zero handles and records without the top-level
    // flag are skipped, and the names are compared as stored, possibly truncated.
    const uint32_t used = std::min(header().highWater, kWindowRecords);
    for (uint32_t i = 0; i < used; ++i) {
        WindowRecord& rec = all[i];
        const Hwnd hwnd = shared(rec.hwnd).load();
        if (hwnd == 0 || !(rec.flags & kTopLevel)) continue;
        if (!anyClass && !equalsNoCase(rec.className, className)) continue;
        if (!anyTitle && !equalsNoCase(rec.title, title)) continue;
        // A dead owner's record is freed on the spot, so add's first loop can take it.
        if (!ProcessIdentity::isAlive(rec.pid, rec.startTime)) {
            shared(rec.hwnd).store(0, std::memory_order_release);  // its process died without cleaning up
            continue;
        }
        // Without a uid the first live match wins; with one, a window run by another user is
        // skipped and the scan goes on.
        if (!uid) return hwnd;
        // The owner of /proc/<pid> is the process's user; the second look makes sure the id was not
        // reused by another process between the two.
        struct stat process {};
        const std::string proc = "/proc/" + std::to_string(rec.pid);
        if (::stat(proc.c_str(), &process) == 0 && process.st_uid == *uid &&
            ProcessIdentity::isAlive(rec.pid, rec.startTime))
            return hwnd;
    }
    return 0;
}

// The handle is decoded before the lock and checked under it, so a stale or removed handle returns
// false and never writes another window's title.
bool WindowDirectory::setTitle(Hwnd hwnd, std::string_view title) {
    WindowRecord* rec = record(hwnd);
    if (!rec) return false;
    SharedTable::Lock lock(table_);
    if (shared(rec->hwnd).load() != hwnd) return false;
    copyName(rec->title, sizeof rec->title, title);
    return true;
}

bool WindowDirectory::title(Hwnd hwnd, std::string& out) {
    WindowRecord* rec = record(hwnd);
    if (!rec) return false;
    SharedTable::Lock lock(table_);
    if (shared(rec->hwnd).load() != hwnd) return false;
    // strnlen keeps the read inside the field.
    out.assign(rec->title, strnlen(rec->title, sizeof rec->title));
    return true;
}

}  // namespace plat::ui
