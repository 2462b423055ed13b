// What the files of the thread queue share: the bound of its posted messages, a get's message filter,
// the write of a frame that never waits and the answer to a send made within the process.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/ui/ThreadQueue.h"

namespace plat::ui::threadqueue {

// As on the home platform: a queue that holds this many posted messages takes no more; and one other
// process holds at most a quarter of it, so that a poster that floods leaves room for the others.
inline constexpr size_t kMaxPosted = 10'000;
inline constexpr size_t kMaxPostedPerPeer = kMaxPosted / 4;

inline bool inRange(uint32_t message, uint32_t first, uint32_t last) {
    return (first == 0 && last == 0) || (message >= first && message <= last);
}

// How a write that never waits went.
enum class Written { Whole, Full, Broken };

// Writes a frame without waiting: a peer that leaves what we wrote unread until its connection's buffer
// is full (the bound of what it may leave unread) gets Full, and never holds us up.
inline Written writeNow(int fd, const void* data, size_t size) {
    for (;;) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(size)) return Written::Whole;
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Written::Full : Written::Broken;
    }
}

inline void complete(SentMessage& sent, LResult result, uint32_t error) {
    sent.result = result;
    sent.error = error;
    std::shared_ptr<ThreadQueue> sender = sent.sender;
    sent.done.store(true, std::memory_order_release);
    sender->wake();
}

}  // namespace plat::ui::threadqueue
