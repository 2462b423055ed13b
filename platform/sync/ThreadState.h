// What a thread of createThread shares with its handle and with the threads that suspend it. The
// thread itself holds it too, so it outlives a handle closed while the thread runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/base/WinError.h"

namespace plat {

struct ThreadState {
    std::function<uint32_t()> body;
    std::atomic<uint32_t> tid{0};  // the kernel's thread id, set by the thread as it starts
    std::atomic<uint32_t> suspendCount{0};
    // Odd while the thread is parked by a suspension; changes at every park and when the thread ends, so
    // that a suspender can wait for the thread to have stopped.
    std::atomic<uint32_t> park{0};
    std::atomic<uint32_t> done{0};  // 1 once the thread has ended
    std::atomic<uint32_t> exitCode{STILL_ACTIVE};
    std::atomic<uint32_t> multiWaiters{0};
};

}  // namespace plat
