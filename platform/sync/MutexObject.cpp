/*
 * Backs each mutex object with a robust, recursive, process-shared pthread mutex inside its state.
 * Every successful lock, whether try, timed or unbounded, passes through finishAcquire. It turns
 * the pthread result into a wait code and counts one level in the calling thread's OwnedMutexes
 * list, and release undoes one level. abandon frees every level of a thread that ends owning the
 * mutex and flags the state, so the next acquirer hears WAIT_ABANDONED_0. Both release and abandon
 * then notify multi-object waiters through the state's multiWaiters word.
 */
#include "platform/sync/MutexObject.h"

#include <time.h>

#include <cerrno>

#include "platform/base/WinError.h"
#include "platform/sync/Futex.h"
#include "platform/sync/OwnedMutexes.h"
#include "platform/sync/WakeWord.h"

namespace plat {

namespace {

constexpr uint64_t kLongestSliceMs = 24ull * 3600 * 1000;

// Builds an absolute CLOCK_MONOTONIC deadline for pthread_mutex_clocklock, capped at one day. The
// carry keeps tv_nsec below a second, so 5.9 s plus 300 ms gives 6 s and 1200000000 ns, which
// becomes 6.2 s.
timespec monotonicAfter(uint64_t ms) {
    if (ms > kLongestSliceMs) ms = kLongestSliceMs;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += static_cast<time_t>(ms / 1000);
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000;
    if (ts.tv_nsec >= 1'000'000'000) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1'000'000'000;
    }
    return ts;
}

}  // namespace

void MutexObject::initialise(MutexState& state) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    // Robust: when the owning process dies, the next lock returns EOWNERDEAD instead of blocking
    // forever.
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&state.mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

MutexObject::~MutexObject() {
    // A named mutex stays for the other processes; an unnamed one is unowned here (owners hold the object).
    if (!state_.shared()) pthread_mutex_destroy(&state_->mutex);
}

uint32_t MutexObject::onClose() {
    state_.release();
    return ERROR_SUCCESS;
}

uint32_t MutexObject::finishAcquire(int result) {
    bool abandoned = false;
    switch (result) {
        case 0:
            break;
        case EOWNERDEAD:
            // Its owner's process died owning it: ours now, and the caller is told.
            pthread_mutex_consistent(&state_->mutex);
            abandoned = true;
            break;
        case EBUSY:
        // EBUSY comes from trylock and ETIMEDOUT from the timed lock, and both mean the mutex was
        // not taken.
        case ETIMEDOUT:
            return WAIT_TIMEOUT;
        case ENOTRECOVERABLE:
            setLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        default:
            setLastError(errorFromErrno(result));
            return WAIT_FAILED;
    }
    // The exchange clears the flag that abandon set, so only the first owner after an abandon
    // hears WAIT_ABANDONED_0.
    if (state_->abandoned.exchange(0) != 0) abandoned = true;
    // Every level is counted, recursive ones too, so release can undo them one at a time.
    OwnedMutexes::current().acquired(shared_from_this());
    return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
}

uint32_t MutexObject::tryAcquire() {
    return finishAcquire(pthread_mutex_trylock(&state_->mutex));
}

uint32_t MutexObject::acquireWithin(uint64_t sliceMs) {
    // kWaitForever takes the unbounded lock rather than a far deadline.
    if (sliceMs == kWaitForever) return finishAcquire(pthread_mutex_lock(&state_->mutex));
    const timespec until = monotonicAfter(sliceMs);
    return finishAcquire(pthread_mutex_clocklock(&state_->mutex, CLOCK_MONOTONIC, &until));
}

uint32_t MutexObject::release() {
    const int result = pthread_mutex_unlock(&state_->mutex);
    // EPERM: the calling thread does not hold this mutex.
    if (result == EPERM) return ERROR_NOT_OWNER;
    if (result != 0) return errorFromErrno(result);
    OwnedMutexes::current().released(this);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    WakeWord::notify(state_->multiWaiters, state_.shared());
    return ERROR_SUCCESS;
}

void MutexObject::adoptInitialOwnership() {
    OwnedMutexes::current().acquired(shared_from_this());
}

void MutexObject::abandon(uint32_t depth) {
    state_->abandoned.store(1);
    // The flag is stored before the unlocks, so the next owner's finishAcquire sees it. One unlock
    // per recursion level leaves the mutex fully free.
    for (uint32_t i = 0; i < depth; ++i) pthread_mutex_unlock(&state_->mutex);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    WakeWord::notify(state_->multiWaiters, state_.shared());
}

}  // namespace plat
