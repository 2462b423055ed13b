// A kernel object's memory: a POSIX shared-memory object reached by name (a named event, semaphore,
// mutex or file mapping) or an anonymous one of this process. Every named kind goes through here, so the
// rules of the shared namespace live in one place:
//
// - Create-or-open is race-free: the creator makes the object with O_CREAT|O_EXCL, sizes it, fills the
//   header and the payload in, and only then marks it ready. An opener checks the size with fstat before
//   it maps anything (a short object is refused, never touched), and waits, bounded, for a creator still
//   at work; a creator that died half-way is detected by its pid and its object thrown away.
// - The header counts, per process, the handles and views that hold the object. As on the home
//   platform, the object dies with its last holder: the last release marks it dead under the header lock
//   and unlinks its name, and an opener that raced with it sees "dead" and starts again with a fresh one.
// - A process that died without closing must not keep an object alive: holders whose pid is gone are
//   pruned at every open and release; an object left with no holder is stale, thrown away and created
//   anew (the caller sees it as new).
//
// Holders are told apart by pid: every process of the system runs in one pid namespace, and a pid reused
// by an unrelated process would only keep a stale object a while longer.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/shm/SegmentHeader.h"

namespace plat {

class NamedSegment {
    struct Token {};

  public:
    struct Request {
        SegmentKind kind = SegmentKind::FileMapping;
        uint64_t payloadSize = 0;  // size of a payload this call creates
        uint64_t minPayload = 0;   // an existing object with less payload is refused (ERROR_INVALID_HANDLE)
        bool create = false;       // create when missing; else a missing name is ERROR_FILE_NOT_FOUND
        bool keepFd = false;       // keep the descriptor open, for further views of the object
        // Fills the (zeroed) payload of an object this call created, before anyone else can see it.
        std::function<void(std::span<std::byte>)> init;
    };

    // Opens the object of `key` (an objectKey() name), creating it when asked. *existed tells whether it
    // was there already. Errors: ERROR_FILE_NOT_FOUND, ERROR_INVALID_HANDLE (another kind, short or
    // damaged object, creator that never finished), or the error of the failing system call.
    static uint32_t open(const std::string& key, const Request& request, std::unique_ptr<NamedSegment>& out,
                         bool* existed = nullptr);
    // A new object that has no name and lives as long as its holders in this process.
    static uint32_t createAnonymous(const Request& request, std::unique_ptr<NamedSegment>& out);

    NamedSegment(Token, std::string key, int fd, std::byte* base, size_t mapped, dev_t dev, ino_t ino);
    // Releases what this instance still holds and unmaps it.
    ~NamedSegment();
    NamedSegment(const NamedSegment&) = delete;
    NamedSegment& operator=(const NamedSegment&) = delete;

    std::span<std::byte> payload() const;
    SegmentKind kind() const;
    bool named() const { return !key_.empty(); }
    // The descriptor kept for views (-1 unless the request asked to keep it).
    int fd() const { return fd_; }

    // One more holder of this process (a view of a mapping); the instance starts with one.
    // ERROR_NOT_ENOUGH_MEMORY when the holder table is full.
    uint32_t retain();
    // One holder less; the last of all processes kills the object and unlinks its name.
    void release();

  private:
    SegmentHeader& header() const;

    std::string key_;
    int fd_;
    std::byte* base_;
    size_t mapped_;
    dev_t dev_;
    ino_t ino_;
    std::atomic<uint32_t> units_{1};
};

}  // namespace plat
