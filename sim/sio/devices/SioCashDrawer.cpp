/*
 * Implements the drawer's two paths into the same state: closeByHand is a hand from outside that
 * takes the behaviour's lock itself and returns what the caller must send, while take answers the
 * host's messages under the lock that received already holds.
 */
#include "sim/sio/devices/SioCashDrawer.h"

#include "contracts/SioDeviceProtocol.h"

namespace sim::sio {

SioChange SioCashDrawer::closeByHand() {
    SioChange change;
    auto guard = lock();
    // A drawer already closed returns the default change, Unchanged, with no message.
    if (!state_.open) return change;
    state_.open = false;
    // The drawer closes even when it may not speak yet, so a later kDrawerQuery reports it closed.
    if (!identifiedLocked()) {
        change.outcome = SioChange::Outcome::Kept;
        return change;
    }
    change.outcome = SioChange::Outcome::Sent;
    change.messages.push_back({siodev::kDrawerStatus, siodev::kDrawerClosed});
    return change;
}

SioCashDrawer::State SioCashDrawer::state() const {
    auto guard = lock();
    return state_;
}

bool SioCashDrawer::take(std::span<const uint8_t> message, Messages& answers) {
    // Both messages are the kind byte alone; any other length makes received count the message as
    // malformed.
    if (message.size() != 1) return false;
    switch (message[0]) {
        case siodev::kOpenDrawer:
            if (!state_.open) ++state_.opens;
            state_.open = true;
            break;
        case siodev::kDrawerQuery:
            break;
        default:
            return false;
    }
    answers.push_back({siodev::kDrawerStatus, state_.open ? siodev::kDrawerOpen : siodev::kDrawerClosed});
    return true;
}

}  // namespace sim::sio
