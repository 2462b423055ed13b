// The lock behind KSPIN_LOCK and FAST_MUTEX: one 32-bit word in driver memory (0 free, 1 held, 2 held
// with waiters). A short spin, then the waiter sleeps on the word, so a holder that is preempted (two
// cores in CI, sanitizers) does not make the others burn the processor.
#pragma once

#include <cstdint>

namespace nt::detail {

class WordLock {
  public:
    static void acquire(uint32_t& word);
    static bool tryAcquire(uint32_t& word);
    static void release(uint32_t& word);
};

// Holds a word lock for a scope.
class WordLockGuard {
  public:
    explicit WordLockGuard(uint32_t& word) : word_(word) { WordLock::acquire(word_); }
    ~WordLockGuard() { WordLock::release(word_); }
    WordLockGuard(const WordLockGuard&) = delete;
    WordLockGuard& operator=(const WordLockGuard&) = delete;

  private:
    uint32_t& word_;
};

}  // namespace nt::detail
