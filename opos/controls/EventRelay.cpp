/*
 * Runs the relay slot's handshake under lock_. store fills the slot and marks it pending. take
 * hands it to the window side once, by setting firing_. finish or drop clear it and wake every
 * waiter, and wait blocks the sender until pending_ falls.
 */
#include "opos/controls/EventRelay.h"

namespace opos {

void EventRelay::store(const RelayValues& values) {
    std::lock_guard guard(lock_);
    values_ = values;
    pending_ = true;
    firing_ = false;
}

void EventRelay::wait() {
    std::unique_lock guard(lock_);
    done_.wait(guard, [this] { return !pending_; });
}

bool EventRelay::take(RelayValues& out) {
    std::lock_guard guard(lock_);
    if (!pending_ || firing_) return false;
    firing_ = true;
    out = values_;
    return true;
}

void EventRelay::finish() {
    {
        std::lock_guard guard(lock_);
        values_ = {};
        pending_ = false;
        firing_ = false;
    }
    done_.notify_all();
}

void EventRelay::drop() {
    {
        std::lock_guard guard(lock_);
        // A slot being fired is left alone; its finish ends it.
        if (!pending_ || firing_) return;
        values_ = {};
        pending_ = false;
    }
    done_.notify_all();
}

}  // namespace opos
