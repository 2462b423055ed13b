// A kernel object's memory: a POSIX shared-memory object reached by name (a named event, semaphore,
// mutex or file mapping) or an anonymous one of this process. Every named kind goes through here, so the
// rules of the shared namespace live in one place:
//
// - Nobody else's object is ever used under our name. Names are predictable, and any local user may
//   create a file in the shared-memory directory before us: an object found under one of our names is
//   used only when it is a plain file of the user the name was made for (objectOwner()) that nobody else
//   may write. Another one is refused with ERROR_ACCESS_DENIED, never mapped, written or removed.
// - Create-or-open is race-free: the creator makes the object under a private name of its thread, sizes
//   it and writes its own pid in as the initialiser, and only then links it under the shared name
//   (failing when someone was first). It then fills the header and the payload in and marks it ready.
//   An opener checks the size with fstat before it maps anything (a short object is refused, never
//   touched), and waits, bounded, for a creator still at work; a creator that died half-way is detected
//   by its pid and its object thrown away.
// - The header counts, per process, the handles and views that hold the object. As on the home
//   platform, the object dies with its last holder: the last release marks it dead under the header lock
//   and unlinks its name, and an opener that raced with it sees "dead" and starts again with a fresh one.
// - A process that died without closing must not keep an object alive: holders whose pid is gone are
//   pruned at every open and release; an object left with no holder is stale, thrown away and created
//   anew (the caller sees it as new). What nobody opens again is removed by the sweep of stale objects
//   (StaleObjects.h), which every process runs once, at its first named object.
// - An object another process hands over as a descriptor (adopt) is of another user, who may be
//   hostile: it is checked as a named one is and then only mapped. Its header's lock and holder table
//   stay its creator's business; we never wait on a lock in memory someone else can write.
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

// Where POSIX shared-memory objects live as files.
inline constexpr const char* kSharedMemoryDirectory = "/dev/shm";

class NamedSegment {
    struct Token {};

  public:
    struct Request {
        SegmentKind kind = SegmentKind::FileMapping;
        uint64_t payloadSize = 0;  // size of a payload this call creates
        uint64_t minPayload = 0;   // an existing object with less payload is refused (ERROR_INVALID_HANDLE)
        bool create = false;       // create when missing; else a missing name is ERROR_FILE_NOT_FOUND
        bool keepFd = false;       // keep the descriptor open, for further views or to hand it over
        // Fills the (zeroed) payload of an object this call created, before anyone else can see it.
        std::function<void(std::span<std::byte>)> init;
    };

    // Opens the object of `key` (an objectKey() name), creating it when asked. *existed tells whether it
    // was there already. Errors: ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED (an object under our name
    // that is not ours alone), ERROR_INVALID_HANDLE (another kind, short or damaged object, creator that
    // never finished), or the error of the failing system call.
    static uint32_t open(const std::string& key, const Request& request, std::unique_ptr<NamedSegment>& out,
                         bool* existed = nullptr);
    // A new object that has no name and lives as long as its holders in this process (and the processes
    // it is handed to as a descriptor). Nobody can make it first, so nobody can keep us from making it.
    static uint32_t createAnonymous(const Request& request, std::unique_ptr<NamedSegment>& out);
    // Maps an object another process handed over as descriptor `fd` (not taken over: the caller still
    // closes it). Used only when it is a ready object of request.kind with at least request.minPayload,
    // a plain shared-memory file of user `owner` that nobody else may read or write: else
    // ERROR_ACCESS_DENIED (owner or mode) or ERROR_INVALID_HANDLE. This process does not become one of
    // its holders.
    static uint32_t adopt(int fd, uint32_t owner, const Request& request, std::unique_ptr<NamedSegment>& out);

    // Removes what `key` names (an object key, or the private name a creator left) when its creator or
    // every holder is dead and it is this user's; true when it did. Never waits on a live holder.
    static bool removeIfStale(const std::string& key);

    // What was checked of the header when the object was opened or made.
    struct Checked {
        size_t payloadSize;
        SegmentKind kind;
        bool foreign;  // adopted: not in the holder table, the header never touched again
        static Checked of(const Request& request) {
            return {static_cast<size_t>(request.payloadSize), request.kind, false};
        }
    };

    NamedSegment(Token, std::string key, int fd, std::byte* base, size_t mapped, dev_t dev, ino_t ino,
                 const Checked& checked);
    // Releases what this instance still holds and unmaps it.
    ~NamedSegment();
    NamedSegment(const NamedSegment&) = delete;
    NamedSegment& operator=(const NamedSegment&) = delete;

    std::span<std::byte> payload() const { return {base_ + kSegmentPayloadOffset, payloadSize_}; }
    SegmentKind kind() const { return kind_; }
    bool named() const { return !key_.empty(); }
    // Handed over by another process (adopt): its memory may be cut short by that process at any time.
    bool foreign() const { return foreign_; }
    // The descriptor kept (-1 unless the request asked to keep it).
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
    // Read once, when the header was checked: the header may be rewritten by a peer since.
    size_t payloadSize_;
    SegmentKind kind_;
    const bool foreign_;
    std::atomic<uint32_t> units_{1};
};

}  // namespace plat
