// The machine's interrupt lines and their delivery.
//
// Raised edges queue in order. With Delivery::Thread a delivery thread of the controller calls each
// handler, as a processor takes interrupts while other threads run; with Delivery::Manual nothing is
// delivered until a test calls deliverPending(), which runs the handlers in the caller's thread, so a
// test decides exactly when the interrupt service runs.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "sim/machine/InterruptLine.h"

namespace sim {

class InterruptController {
  public:
    enum class Delivery { Thread, Manual };
    static constexpr unsigned kLines = nt::MachineBus::kInterruptLines;

    explicit InterruptController(Delivery delivery);
    ~InterruptController();
    InterruptController(const InterruptController&) = delete;
    InterruptController& operator=(const InterruptController&) = delete;

    Delivery delivery() const { return delivery_; }
    // Line `irq` (0-15); out of range gives null.
    InterruptLine* line(unsigned irq);

    // Manual delivery: delivers every pending edge, including edges raised by the handlers meanwhile,
    // in the caller's thread; returns how many handlers ran. With Delivery::Thread it returns 0.
    size_t deliverPending();
    // Thread delivery: waits (real time, at most `timeoutMs`) until no edge is queued or being
    // delivered. True when idle.
    bool waitIdle(uint32_t timeoutMs);

  private:
    friend class InterruptLine;

    void post(InterruptLine& line);
    // Takes the next queued edge and runs its handler; `lock` is held on entry and on return.
    bool deliverOne(std::unique_lock<std::mutex>& lock);
    void run();

    const Delivery delivery_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<InterruptLine*> queue_;
    unsigned inFlight_ = 0;
    bool stop_ = false;
    std::array<std::unique_ptr<InterruptLine>, kLines> lines_;
    std::thread thread_;
};

}  // namespace sim
