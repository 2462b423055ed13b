#include "platform/sync/EventObject.h"

#include "platform/base/WinError.h"
#include "platform/sync/Futex.h"
#include "platform/sync/WakeWord.h"

namespace plat {

uint32_t EventObject::onClose() {
    state_.release();
    return ERROR_SUCCESS;
}

void EventObject::set() {
    state_->signalled.store(1);
    if (state_->waiters.load() != 0) futexWake(state_->signalled);
    WakeWord::notify(state_->multiWaiters, state_.shared());
}

void EventObject::reset() {
    state_->signalled.store(0);
}

uint32_t EventObject::tryAcquire() {
    if (state_->manualReset) return state_->signalled.load() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    uint32_t set = 1;
    return state_->signalled.compare_exchange_strong(set, 0) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

uint32_t EventObject::acquireWithin(uint64_t sliceMs) {
    // Counted as a waiter before the test: a set() after the test then sees us and wakes the futex.
    state_->waiters.fetch_add(1);
    uint32_t result = tryAcquire();
    if (result == WAIT_TIMEOUT) {
        futexWait(state_->signalled, 0, sliceMs);
        result = tryAcquire();
    }
    state_->waiters.fetch_sub(1);
    return result;
}

}  // namespace plat
