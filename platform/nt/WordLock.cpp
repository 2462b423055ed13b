/*
 * Implements the word lock with std::atomic_ref on the caller's word. acquire first tries kSpins
 * compare-exchanges from free to held, then swaps in contended and sleeps on the word until a swap
 * finds it free. release swaps in free and wakes one sleeper only if the word said contended.
 */
#include "platform/nt/WordLock.h"

#include <atomic>

namespace nt::detail {

namespace {

constexpr uint32_t kFree = 0;
constexpr uint32_t kHeld = 1;
constexpr uint32_t kContended = 2;
constexpr int kSpins = 64;

}  // namespace

bool WordLock::tryAcquire(uint32_t& word) {
    std::atomic_ref<uint32_t> state(word);
    uint32_t expected = kFree;
    return state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire);
}

void WordLock::acquire(uint32_t& word) {
    std::atomic_ref<uint32_t> state(word);
    for (int i = 0; i < kSpins; ++i) {
        uint32_t expected = kFree;
        if (state.compare_exchange_weak(expected, kHeld, std::memory_order_acquire)) return;
    }
    // From here on the word says "contended", so the release wakes a sleeper.
    while (state.exchange(kContended, std::memory_order_acquire) != kFree) state.wait(kContended);
}

void WordLock::release(uint32_t& word) {
    std::atomic_ref<uint32_t> state(word);
    // A woken waiter that finds the lock taken stores contended again, so the holder's release
    // still wakes the next one.
    if (state.exchange(kFree, std::memory_order_release) == kContended) state.notify_one();
}

}  // namespace nt::detail
