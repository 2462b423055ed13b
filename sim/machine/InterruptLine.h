// One edge-triggered interrupt request line of the simulated machine (IRQ 0-15), as the kernel layer
// connects its interrupts to it (platform/nt/MachineBus.h).
//
// A device raises an edge; the line's controller delivers it to the connected handler (the kernel
// layer's interrupt dispatcher) later, never from inside raise(): a card raises its line while the
// host holds the interrupt's spin lock in a synchronised routine, and delivering there would deadlock.
// Edges that arrive while one is still undelivered merge into it, as a latched request does; an edge
// on a line with no handler is counted and dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "platform/nt/MachineBus.h"

namespace sim {

class InterruptController;

class InterruptLine final : public nt::BusInterruptLine {
  public:
    using Handler = std::function<void()>;

    InterruptLine(InterruptController& controller, unsigned number);
    InterruptLine(const InterruptLine&) = delete;
    InterruptLine& operator=(const InterruptLine&) = delete;

    unsigned number() const { return number_; }

    // Connects the handler; fails when one is connected already or a test made the line refuse.
    bool connect(Handler handler) override;
    // Disconnects; waits for a delivery in progress unless called from that delivery's handler.
    void disconnect() override;
    bool connected() const;
    // Failure injection: while set, connect() fails (an interrupt the system cannot connect).
    void setRefuseConnect(bool refuse);

    // One edge.
    void raise();

    // Counters for tests.
    uint64_t edgesRaised() const;
    uint64_t edgesDelivered() const;
    uint64_t edgesDropped() const;  // raised with no handler connected
    bool pending() const;

  private:
    friend class InterruptController;

    InterruptController& controller_;
    const unsigned number_;
    // Guarded by the controller's mutex.
    Handler handler_;
    bool refuseConnect_ = false;
    bool pending_ = false;
    unsigned running_ = 0;
    std::thread::id runningThread_;
    uint64_t raised_ = 0;
    uint64_t delivered_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace sim
