#include "platform/sync/SemaphoreObject.h"

#include <optional>

#include "platform/base/WinError.h"
#include "platform/shm/GuardedCopy.h"
#include "platform/sync/Futex.h"
#include "platform/sync/WakeWord.h"

namespace plat {

uint32_t SemaphoreObject::onClose() {
    state_.release();
    return ERROR_SUCCESS;
}

uint32_t SemaphoreObject::release(int32_t count, int32_t* previous) {
    if (count <= 0) return ERROR_INVALID_PARAMETER;
    // A semaphore another process handed over (a client's, in the server) may be cut short by it at
    // any moment: the release then fails rather than kill us with SIGBUS.
    std::optional<SharedAccessGuard> guard;
    if (state_.foreign()) guard.emplace(&*state_, sizeof(SemaphoreState));
    uint32_t result = ERROR_SUCCESS;
    uint32_t current = state_->count.load();
    do {
        if (uint64_t{current} + static_cast<uint64_t>(count) > state_->maximum) {
            result = ERROR_TOO_MANY_POSTS;
            break;
        }
    } while (!state_->count.compare_exchange_weak(current, current + static_cast<uint32_t>(count)));
    if (result == ERROR_SUCCESS) {
        if (previous) *previous = static_cast<int32_t>(current);
        // Everyone is woken: a woken waiter that then dies or times out must not strand a count.
        if (state_->waiters.load() != 0) futexWake(state_->count);
        WakeWord::notify(state_->multiWaiters, state_.shared());
    }
    return guard && guard->faulted() ? ERROR_INVALID_HANDLE : result;
}

uint32_t SemaphoreObject::tryAcquire() {
    uint32_t current = state_->count.load();
    do {
        if (current == 0) return WAIT_TIMEOUT;
    } while (!state_->count.compare_exchange_weak(current, current - 1));
    return WAIT_OBJECT_0;
}

uint32_t SemaphoreObject::acquireWithin(uint64_t sliceMs) {
    state_->waiters.fetch_add(1);
    uint32_t result = tryAcquire();
    if (result == WAIT_TIMEOUT) {
        futexWait(state_->count, 0, sliceMs);
        result = tryAcquire();
    }
    state_->waiters.fetch_sub(1);
    return result;
}

}  // namespace plat
