/*
 * Completes queued requests in order on a worker thread started by the first add; add, run and the
 * destructor share the deque and the stopping flag under one lock.
 */
#include "sim/keyboard/DeferredCompletions.h"

#include <utility>

namespace sim {

DeferredCompletions::~DeferredCompletions() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void DeferredCompletions::add(std::shared_ptr<plat::DeviceRequest> request, uint32_t error,
                              uint32_t information) {
    {
        std::lock_guard guard(lock_);
        pending_.push_back({std::move(request), error, information});
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

void DeferredCompletions::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stopping_ || !pending_.empty(); });
        // The queue can only be empty here when stopping, so the thread exits after draining every
        // pending request.
        if (pending_.empty()) return;
        Pending next = std::move(pending_.front());
        pending_.pop_front();
        // Unlocked around complete so add can queue more meanwhile.
        guard.unlock();
        next.request->complete(next.error, next.information);
        guard.lock();
    }
}

}  // namespace sim
