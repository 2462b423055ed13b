/*
 * Handles what every device shares, all under one lock: received splits the host's message into
 * kIdentify, which marks the device identified and answers with its identity followed by whatever
 * identifiedNow adds, and every other kind, which goes to the derived take. The resets and
 * powerLost clear the identified flag and then call the derived hooks, still under the lock.
 */
#include "sim/sio/devices/SioDeviceBehaviour.h"

#include "contracts/SioDeviceProtocol.h"

namespace sim::sio {

std::vector<std::vector<uint8_t>> SioDeviceBehaviour::received(std::span<const uint8_t> data) {
    std::lock_guard guard(mu_);
    Messages answers;
    // An empty message has no kind byte, so it is malformed and gets no answer.
    if (data.empty()) {
        ++counters_.malformed;
        return answers;
    }
    if (data[0] == siodev::kIdentify) {
        if (data.size() != 1) {
            ++counters_.malformed;
            return answers;
        }
        ++counters_.identifies;
        counters_.identified = true;
        const SioIdentity who = identityNow();
        answers.push_back({siodev::kIdentity, who.type, who.model, who.level});
        identifiedNow(answers);
        return answers;
    }
    // Answers take pushed before refusing are dropped, so a refused message yields nothing at all.
    if (!take(data, answers)) {
        ++counters_.malformed;
        answers.clear();
    }
    return answers;
}

void SioDeviceBehaviour::reset() {
    std::lock_guard guard(mu_);
    ++counters_.resets;
    counters_.identified = false;
}

void SioDeviceBehaviour::hostReset(std::vector<std::vector<uint8_t>> unacknowledged) {
    std::lock_guard guard(mu_);
    ++counters_.resets;
    counters_.identified = false;
    // The derived takeBack runs with the lock held, after identified was cleared.
    takeBack(unacknowledged);
}

void SioDeviceBehaviour::powerLost() {
    std::lock_guard guard(mu_);
    ++counters_.powerLosses;
    counters_.identified = false;
    powerOff();
}

bool SioDeviceBehaviour::identified() const {
    std::lock_guard guard(mu_);
    return counters_.identified;
}

SioDeviceBehaviour::Counters SioDeviceBehaviour::counters() const {
    std::lock_guard guard(mu_);
    return counters_;
}

}  // namespace sim::sio
