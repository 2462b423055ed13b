/*
 * Queues raised edges and runs their handlers, either on the controller's own thread or in a
 * test's deliverPending(). post() marks a line pending and queues it at most once. deliverOne()
 * pops lines and calls their handlers with the mutex released. inFlight_ and the idle_ condition
 * let waitIdle() and InterruptLine::disconnect() wait until no handler runs. All line state is
 * guarded by this controller's single mutex.
 */
#include "sim/machine/InterruptController.h"

#include <chrono>

namespace sim {

InterruptController::InterruptController(Delivery delivery) : delivery_(delivery) {
    for (unsigned i = 0; i < kLines; ++i) lines_[i] = std::make_unique<InterruptLine>(*this, i);
    // Started after every line exists, since run() may dereference any queued line at once.
    if (delivery_ == Delivery::Thread) thread_ = std::thread([this] { run(); });
}

InterruptController::~InterruptController() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

InterruptLine* InterruptController::line(unsigned irq) {
    return irq < kLines ? lines_[irq].get() : nullptr;
}

void InterruptController::post(InterruptLine& line) {
    {
        std::lock_guard lock(mu_);
        ++line.raised_;
        if (!line.handler_) {
            ++line.dropped_;
            return;
        }
        if (line.pending_) return;  // merges with the edge not yet delivered
        line.pending_ = true;
        queue_.push_back(&line);
    }
    wake_.notify_one();
}

bool InterruptController::deliverOne(std::unique_lock<std::mutex>& lock) {
    while (!queue_.empty()) {
        InterruptLine* line = queue_.front();
        queue_.pop_front();
        // disconnect() clears pending_ but leaves the queue entry, so stale entries are skipped
        // here.
        if (!line->pending_) continue;  // disconnected meanwhile
        line->pending_ = false;
        // A copy, so disconnect() can clear handler_ while this call runs unlocked.
        InterruptLine::Handler handler = line->handler_;
        if (!handler) continue;
        ++line->running_;
        ++line->delivered_;
        line->runningThread_ = std::this_thread::get_id();
        ++inFlight_;
        // Unlocked so the handler can raise lines, disconnect, or take its own locks without
        // deadlocking on mu_.
        lock.unlock();
        handler();
        lock.lock();
        --inFlight_;
        if (--line->running_ == 0) line->runningThread_ = {};
        // Wakes waitIdle() and any disconnect() waiting for running_ to reach 0.
        idle_.notify_all();
        return true;
    }
    return false;
}

size_t InterruptController::deliverPending() {
    if (delivery_ != Delivery::Manual) return 0;
    std::unique_lock lock(mu_);
    size_t count = 0;
    while (deliverOne(lock)) ++count;
    return count;
}

bool InterruptController::waitIdle(uint32_t timeoutMs) {
    std::unique_lock lock(mu_);
    // Nothing else delivers in manual mode, so waiting could only time out; the state is reported
    // at once.
    if (delivery_ == Delivery::Manual) return queue_.empty() && inFlight_ == 0;
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return queue_.empty() && inFlight_ == 0; });
}

void InterruptController::run() {
    std::unique_lock lock(mu_);
    while (true) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        deliverOne(lock);
        if (queue_.empty() && inFlight_ == 0) idle_.notify_all();
    }
}

}  // namespace sim
