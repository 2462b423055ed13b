// What the files of the thread queue share: the bound of its posted messages, a get's message filter,
// the whole write of a frame and the answer to a send made within the process.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/ui/ThreadQueue.h"

namespace plat::ui::threadqueue {

// As on the home platform: a queue that holds this many posted messages takes no more.
inline constexpr size_t kMaxPosted = 10'000;

inline bool inRange(uint32_t message, uint32_t first, uint32_t last) {
    return (first == 0 && last == 0) || (message >= first && message <= last);
}

inline bool sendAll(int fd, const void* data, size_t size) {
    for (;;) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(size)) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        return false;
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
