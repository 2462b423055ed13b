// The layout every named object starts with in its shared-memory object: whether it is ready, its kind,
// the processes that hold it, and the lock that guards that table. The object's own state (an event's
// flag, a mapping's bytes) starts at kSegmentPayloadOffset. Every process of a build maps the same layout;
// a change to it must change kSegmentMagic, so that two builds refuse each other's objects.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace plat {

enum class SegmentKind : uint32_t { Event = 1, Semaphore = 2, Mutex = 3, FileMapping = 4, WakeWord = 5 };

inline constexpr uint32_t kSegmentMagic = 0x564b5301;

// SegmentHeader::state. Zero is what a fresh object reads before its creator got to it.
inline constexpr uint32_t kSegmentInitialising = 0;
inline constexpr uint32_t kSegmentReady = 1;
// Its last holder is gone and its name unlinked (or about to be): openers start again by name.
inline constexpr uint32_t kSegmentDead = 2;

inline constexpr size_t kMaxSegmentHolders = 256;
// One page: a view of a file mapping then starts on a page of its own.
inline constexpr size_t kSegmentPayloadOffset = 4096;

struct SegmentHolder {
    int32_t pid;
    uint32_t count;  // handles and views of that process
};

struct SegmentHeader {
    std::atomic<uint32_t> state;
    // The process that fills the header in; an opener that finds it dead takes the object over.
    std::atomic<int32_t> initialiser;
    uint32_t magic;
    uint32_t kind;
    uint64_t payloadSize;
    pthread_mutex_t lock;  // robust, process-shared; guards the holder table and the move to dead
    uint32_t holderCount;
    uint32_t reserved;
    SegmentHolder holders[kMaxSegmentHolders];
};

static_assert(sizeof(SegmentHeader) <= kSegmentPayloadOffset);
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free);

}  // namespace plat
