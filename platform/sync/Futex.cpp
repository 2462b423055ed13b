/*
 * Wraps the futex system call for waits and wakes on a 32-bit atomic word. It leaves out the
 * private flag, so the word may sit in shared memory. A bounded wait gets a relative timeout cut
 * to one day.
 */
#include "platform/sync/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace plat {

namespace {

// The kernel reads the atomic as a plain 32-bit word, so it must be exactly that size and
// lock-free.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

// A longer slice is cut here; the caller's loop waits again.
constexpr uint64_t kLongestSliceMs = 24ull * 3600 * 1000;

uint32_t* address(std::atomic<uint32_t>& word) {
    return reinterpret_cast<uint32_t*>(&word);
}

}  // namespace

void futexWait(std::atomic<uint32_t>& word, uint32_t expected, uint64_t ms) noexcept {
    if (ms == kWaitForever) {
        ::syscall(SYS_futex, address(word), FUTEX_WAIT, expected, nullptr, nullptr, 0);
        return;
    }
    if (ms > kLongestSliceMs) ms = kLongestSliceMs;
    // A relative timeout for FUTEX_WAIT, for example 1500 ms gives {1 s, 500000000 ns}.
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    ::syscall(SYS_futex, address(word), FUTEX_WAIT, expected, &ts, nullptr, 0);
}

void futexWake(std::atomic<uint32_t>& word, int count) noexcept {
    ::syscall(SYS_futex, address(word), FUTEX_WAKE, count, nullptr, nullptr, 0);
}

}  // namespace plat
