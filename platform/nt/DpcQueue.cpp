#include "platform/nt/DpcQueue.h"

#include <algorithm>
#include <chrono>

#include "platform/nt/KernelState.h"

namespace nt::detail {

namespace {

// The calling thread runs an interrupt's service routine.
thread_local bool tInInterrupt = false;

}  // namespace

DpcQueue::InterruptScope::InterruptScope() : outer_(tInInterrupt) {
    tInInterrupt = true;
}

DpcQueue::InterruptScope::~InterruptScope() {
    tInInterrupt = outer_;
}

DpcQueue::DpcQueue(KernelState& kernel, bool manual) : kernel_(kernel), manual_(manual) {
    if (!manual_) thread_ = std::thread([this] { run(); });
}

DpcQueue::~DpcQueue() {
    stop();
}

void DpcQueue::stop() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool DpcQueue::insert(KDPC* dpc, void* argument1, void* argument2) {
    {
        std::lock_guard lock(mu_);
        if (dpc->Inserted != 0) return false;
        dpc->Inserted = 1;
        dpc->SystemArgument1 = argument1;
        dpc->SystemArgument2 = argument2;
        queue_.push_back(dpc);
    }
    if (!tInInterrupt) wake_.notify_one();
    return true;
}

bool DpcQueue::remove(KDPC* dpc) {
    std::lock_guard lock(mu_);
    if (dpc->Inserted == 0) return false;
    dpc->Inserted = 0;
    queue_.erase(std::remove(queue_.begin(), queue_.end(), dpc), queue_.end());
    return true;
}

void DpcQueue::flush(KDPC* dpc) {
    std::unique_lock lock(mu_);
    if (runningThread_ == std::this_thread::get_id()) return;
    idle_.wait(lock, [&] { return dpc->Inserted == 0 && running_ != dpc; });
}

bool DpcQueue::runOne(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty()) return false;
    KDPC* dpc = queue_.front();
    queue_.pop_front();
    // Out of the queue before the routine runs: the routine (or an interrupt meanwhile) may queue it
    // again and it will run again.
    dpc->Inserted = 0;
    running_ = dpc;
    runningThread_ = std::this_thread::get_id();
    const PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
    void* const context = dpc->DeferredContext;
    void* const argument1 = dpc->SystemArgument1;
    void* const argument2 = dpc->SystemArgument2;
    lock.unlock();
    {
        KernelScope scope(kernel_);
        routine(dpc, context, argument1, argument2);
    }
    lock.lock();
    running_ = nullptr;
    runningThread_ = {};
    idle_.notify_all();
    if (!queue_.empty()) wake_.notify_one();
    return true;
}

size_t DpcQueue::runPending() {
    if (!manual_) return 0;
    std::unique_lock lock(mu_);
    size_t count = 0;
    while (runOne(lock)) ++count;
    return count;
}

void DpcQueue::runAfterInterrupt() {
    if (manual_) return;
    std::unique_lock lock(mu_);
    while (running_ == nullptr && !stop_ && runOne(lock)) {
    }
    // What is left runs on the queue's thread once the DPC it runs now is done.
    if (!queue_.empty()) wake_.notify_one();
}

bool DpcQueue::waitIdle(uint32_t timeoutMs) {
    std::unique_lock lock(mu_);
    if (manual_) return queue_.empty() && running_ == nullptr;
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return queue_.empty() && running_ == nullptr; });
}

void DpcQueue::run() {
    std::unique_lock lock(mu_);
    while (true) {
        // One DPC at a time: one that an interrupt's thread runs now is waited for.
        wake_.wait(lock, [this] { return stop_ || (!queue_.empty() && running_ == nullptr); });
        if (stop_) return;
        runOne(lock);
    }
}

}  // namespace nt::detail
