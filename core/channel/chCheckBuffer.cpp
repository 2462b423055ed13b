// The check of caller buffers, without touching them. Readability is probed by copying through the
// kernel (process_vm_readv on our own process answers EFAULT for memory that cannot be read, where a
// plain read would crash us); only one byte per page needs to be read. Writability cannot be probed
// that way without writing, and writing back what was read could undo another thread's store in
// between, so it is read from the process's mappings (/proc/self/maps) instead. Where the kernel
// refuses process_vm_readv (a restrictive seccomp profile), readability comes from the mappings too.
//
// Reading the mappings costs tens of microseconds, and the server checks its own objects on every
// client request, so the writable runs of the last reading are kept: a range inside one of them that
// is still mapped (it has not been unmapped since) is writable without a new reading.
// The process never takes write access away from its own memory; a range the runs do not cover makes
// a new reading. Memory inside an object of the object model that lives (OwnObjects) is answered at
// once: it is this process's own, and checked on every pass of a slot.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/channel/chServices.h"
#include "core/objects/OwnObjects.h"
#include "core/requests/PosStatus.h"

namespace {

constexpr size_t kMaxStringChars = 4096;

uintptr_t pageSize() {
    static const uintptr_t size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return size;
}

enum class Probe { Readable, Faulted, Unsupported };

// Copies `n` bytes at `address` into `into` through the kernel.
Probe probeRead(uintptr_t address, void* into, size_t n) {
    iovec local{into, n};
    iovec remote{reinterpret_cast<void*>(address), n};
    const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (got == static_cast<ssize_t>(n)) return Probe::Readable;
    if (got >= 0 || errno == EFAULT) return Probe::Faulted;
    return Probe::Unsupported;
}

std::string readMaps() {
    std::string text;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

// The end of the run of mappings, starting at `begin`, that allow `permission` ('r' or 'w'); `begin`
// itself when its byte is not mapped so. The kernel lists the mappings in ascending order.
uintptr_t mappedExtent(uintptr_t begin, char permission) {
    const std::string maps = readMaps();
    uintptr_t cursor = begin;
    const char* line = maps.c_str();
    while (*line) {
        char* rest = nullptr;
        const uintptr_t start = std::strtoull(line, &rest, 16);
        if (*rest != '-') break;
        const uintptr_t stop = std::strtoull(rest + 1, &rest, 16);
        if (*rest != ' ') break;
        const char* perms = rest + 1;
        if (stop > cursor) {
            if (start > cursor) break;  // a hole
            const bool allowed =
                (permission == 'r' && perms[0] == 'r') || (permission == 'w' && perms[1] == 'w');
            if (!allowed) break;
            cursor = stop;
        }
        const char* next = std::strchr(line, '\n');
        if (!next) break;
        line = next + 1;
    }
    return cursor;
}

bool mappedWith(uintptr_t begin, uintptr_t end, char permission) {
    return mappedExtent(begin, permission) >= end;
}

// Every page of [begin, end) still mapped, asked of the kernel in one call: msync answers ENOMEM for
// a range with a hole, and with MS_ASYNC it writes nothing back.
bool stillMapped(uintptr_t begin, uintptr_t end) {
    const uintptr_t first = begin & ~(pageSize() - 1);
    return ::msync(reinterpret_cast<void*>(first), end - first, MS_ASYNC) == 0;
}

class WritableRuns {
  public:
    bool covers(uintptr_t begin, uintptr_t end) {
        std::lock_guard guard(lock_);
        for (const auto& [start, stop] : runs_) {
            if (start <= begin && end <= stop) return true;
        }
        return false;
    }
    // A new reading of the mappings: the answer for [begin, end), and the runs kept for later checks.
    bool refresh(uintptr_t begin, uintptr_t end) {
        const std::string maps = readMaps();
        std::vector<std::pair<uintptr_t, uintptr_t>> runs;
        for (const char* line = maps.c_str(); *line;) {
            char* rest = nullptr;
            const uintptr_t start = std::strtoull(line, &rest, 16);
            if (*rest != '-') break;
            const uintptr_t stop = std::strtoull(rest + 1, &rest, 16);
            if (*rest != ' ') break;
            if (rest[2] == 'w') {
                if (!runs.empty() && runs.back().second == start) {
                    runs.back().second = stop;
                } else {
                    runs.emplace_back(start, stop);
                }
            }
            const char* next = std::strchr(line, '\n');
            if (!next) break;
            line = next + 1;
        }
        std::lock_guard guard(lock_);
        runs_ = std::move(runs);
        for (const auto& [start, stop] : runs_) {
            if (start <= begin && end <= stop) return true;
        }
        return false;
    }

  private:
    std::mutex lock_;
    std::vector<std::pair<uintptr_t, uintptr_t>> runs_;
};

bool writable(uintptr_t begin, uintptr_t end) {
    static WritableRuns runs;
    if (runs.covers(begin, end) && stillMapped(begin, end)) return true;
    return runs.refresh(begin, end);
}

bool readable(uintptr_t begin, uintptr_t end) {
    // One byte of every page the range touches.
    for (uintptr_t at = begin; at < end;) {
        char byte;
        switch (probeRead(at, &byte, 1)) {
            case Probe::Readable:
                break;
            case Probe::Faulted:
                return false;
            case Probe::Unsupported:
                return mappedWith(begin, end, 'r');
        }
        const uintptr_t nextPage = (at & ~(pageSize() - 1)) + pageSize();
        if (nextPage <= at) break;  // the top of the address space
        at = nextPage;
    }
    return true;
}

bool readableString(uintptr_t begin) {
    char chunk[kMaxStringChars];
    size_t seen = 0;
    uintptr_t at = begin;
    while (seen < kMaxStringChars) {
        // Page by page: a page is readable as a whole or not at all.
        const uintptr_t pageEnd = (at & ~(pageSize() - 1)) + pageSize();
        const size_t n = std::min<size_t>(kMaxStringChars - seen, pageEnd > at ? pageEnd - at : 1);
        switch (probeRead(at, chunk, n)) {
            case Probe::Readable:
                break;
            case Probe::Faulted:
                return false;
            case Probe::Unsupported: {
                // What the mappings say is readable may be searched directly.
                const uintptr_t extent = mappedExtent(at, 'r');
                const size_t left = std::min<size_t>(kMaxStringChars - seen, extent - at);
                if (left == kMaxStringChars - seen) return true;
                return std::memchr(reinterpret_cast<const void*>(at), 0, left) != nullptr;
            }
        }
        if (std::memchr(chunk, 0, n)) return true;
        seen += n;
        at += n;
    }
    return true;
}

}  // namespace

int chCheckBuffer(const void* address, unsigned long length, int access) {
    const auto begin = reinterpret_cast<uintptr_t>(address);
    if (begin == 0 || begin == ~uintptr_t{0}) return POSERR_SYS_INVALID_ADDRESS;
    if (access == chAccessString) return readableString(begin) ? 0 : POSERR_SYS_INVALID_ADDRESS;
    if (length == 0) return POSERR_SYS_INVALID_ADDRESS;
    const uintptr_t end = begin + length;
    if (end < begin) return POSERR_SYS_INVALID_ADDRESS;  // wraps around the address space
    if ((access == chAccessRead || access == chAccessWrite) && OwnObjects::Cover(begin, end)) return 0;
    switch (access) {
        case chAccessRead:
            return readable(begin, end) ? 0 : POSERR_SYS_INVALID_ADDRESS;
        case chAccessWrite:
            return writable(begin, end) ? 0 : POSERR_SYS_INVALID_ADDRESS;
        default:
            return POSERR_SYS_INVALID_ADDRESS;
    }
}
