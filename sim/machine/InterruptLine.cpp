/*
 * Line-side operations of one interrupt line. Every read or change of its state takes the
 * controller's mutex, and raise() hands the edge to the controller's post(), which only queues it.
 */
#include "sim/machine/InterruptLine.h"

#include <mutex>

#include "sim/machine/InterruptController.h"

namespace sim {

InterruptLine::InterruptLine(InterruptController& controller, unsigned number)
    : controller_(controller), number_(number) {}

bool InterruptLine::connect(Handler handler) {
    std::lock_guard lock(controller_.mu_);
    // An existing handler is never replaced, and an empty handler is refused because it could
    // never be called.
    if (handler_ || refuseConnect_ || !handler) return false;
    handler_ = std::move(handler);
    return true;
}

void InterruptLine::disconnect() {
    std::unique_lock lock(controller_.mu_);
    handler_ = nullptr;
    pending_ = false;
    // Called from this line's own handler: running_ cannot reach 0 while this thread is inside the
    // handler, so waiting would never end.
    if (running_ > 0 && runningThread_ == std::this_thread::get_id()) return;
    // The controller notifies idle_ after every delivery, which rechecks this line's running_.
    controller_.idle_.wait(lock, [this] { return running_ == 0; });
}

bool InterruptLine::connected() const {
    std::lock_guard lock(controller_.mu_);
    return static_cast<bool>(handler_);
}

void InterruptLine::setRefuseConnect(bool refuse) {
    std::lock_guard lock(controller_.mu_);
    refuseConnect_ = refuse;
}

void InterruptLine::raise() {
    controller_.post(*this);
}

uint64_t InterruptLine::edgesRaised() const {
    std::lock_guard lock(controller_.mu_);
    return raised_;
}

uint64_t InterruptLine::edgesDelivered() const {
    std::lock_guard lock(controller_.mu_);
    return delivered_;
}

uint64_t InterruptLine::edgesDropped() const {
    std::lock_guard lock(controller_.mu_);
    return dropped_;
}

bool InterruptLine::pending() const {
    std::lock_guard lock(controller_.mu_);
    return pending_;
}

}  // namespace sim
