// Futex waits and wakes on a 32-bit word. Non-private, so the word may sit in memory other processes
// map as well. Both are plain system calls: safe in a signal handler.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

namespace plat {

inline constexpr uint64_t kWaitForever = UINT64_MAX;

// Blocks while `word` holds `expected`, at most `ms` real milliseconds (kWaitForever: no limit). Returns
// early on a wake, a change of the word or a signal; callers look at the word again.
void futexWait(std::atomic<uint32_t>& word, uint32_t expected, uint64_t ms) noexcept;
// Wakes up to `count` waiters of `word`.
void futexWake(std::atomic<uint32_t>& word, int count = INT_MAX) noexcept;

}  // namespace plat
