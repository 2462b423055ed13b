/*
 * Simulates the keyboard's side of a link. press() checks a key, then either returns it as a
 * message to send now, when identified, or queues it in waiting_. identifiedNow() flushes the
 * queue after the identity, takeBack() puts unacknowledged key messages back at the queue front,
 * and powerOff() empties it.
 */
#include "sim/sio/devices/SioKeyboard.h"

#include "contracts/SioDeviceProtocol.h"

namespace sim::sio {

namespace {

constexpr uint8_t kShiftBits = 0x03;

}  // namespace

SioChange SioKeyboard::press(uint8_t key, uint8_t shift) {
    SioChange change;
    // Checked before the lock, so a refused key is never counted in pressed.
    if (key == 0 || (shift & ~kShiftBits) != 0) {
        change.outcome = SioChange::Outcome::Refused;
        return change;
    }
    auto guard = lock();
    ++state_.pressed;
    if (identifiedLocked()) {
        change.outcome = SioChange::Outcome::Sent;
        change.messages.push_back({siodev::kKey, key, shift});
        return change;
    }
    change.outcome = SioChange::Outcome::Kept;
    if (waiting_.size() == siodev::kKeyboardBuffer) {
        waiting_.pop_front();
        ++state_.dropped;
        change.outcome = SioChange::Outcome::KeptDropped;
    }
    waiting_.push_back({key, shift});
    return change;
}

SioKeyboard::State SioKeyboard::state() const {
    auto guard = lock();
    State s = state_;
    s.waiting = waiting_.size();
    return s;
}

bool SioKeyboard::take(std::span<const uint8_t>, Messages&) {
    return false;  // the host asks the keyboard nothing but who it is
}

void SioKeyboard::identifiedNow(Messages& answers) {
    for (const auto& [key, shift] : waiting_) answers.push_back({siodev::kKey, key, shift});
    waiting_.clear();
}

void SioKeyboard::takeBack(const Messages& unacknowledged) {
    // Walking backwards while pushing to the front keeps their order: sent k1, k2 ahead of waiting
    // k3 becomes k1, k2, k3.
    for (auto m = unacknowledged.rbegin(); m != unacknowledged.rend(); ++m) {
        if (m->size() != siodev::kKeyLength || (*m)[0] != siodev::kKey) continue;  // answers: asked again
        waiting_.push_front({(*m)[1], (*m)[2]});
    }
    // Trimming from the front drops the oldest keys first, returned ones included.
    while (waiting_.size() > siodev::kKeyboardBuffer) {
        waiting_.pop_front();
        ++state_.dropped;
    }
}

void SioKeyboard::powerOff() {
    waiting_.clear();
}

}  // namespace sim::sio
