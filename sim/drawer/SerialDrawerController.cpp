/*
 * Models the drawer controller's replies: receive handles line bytes one at a time, keeping an
 * escape flag across calls so a 0x1B ending one read still modifies the next byte; closeByHand and
 * setPresent change state directly. Every reply is the status byte, and changed() yields it only
 * while reporting is on.
 */
#include "sim/drawer/SerialDrawerController.h"

namespace sim {

SerialDrawerController::SerialDrawerController(bool drawer1Present, bool drawer2Present)
    : present_{drawer1Present, drawer2Present} {}

uint8_t SerialDrawerController::status() const {
    uint8_t s = 0;
    if (reporting_) s |= 0x04;
    if (present_[0]) s |= 0x10;
    // Open bits need their drawer present: both present, drawer 1 open and reporting on give
    // 0x10|0x08|0x40|0x04 = 0x5C.
    if (present_[0] && open_[0]) s |= 0x40;
    if (present_[1]) s |= 0x08;
    if (present_[1] && open_[1]) s |= 0x20;
    return s;
}

std::vector<uint8_t> SerialDrawerController::changed() const {
    if (!reporting_) return {};
    return {status()};
}

void SerialDrawerController::open(int drawer) {
    if (present_[index(drawer)]) open_[index(drawer)] = true;
}

std::vector<uint8_t> SerialDrawerController::receive(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out;
    for (uint8_t b : bytes) {
        const bool escaped = escape_;
        // Cleared first, so an escape reaches only the one byte after it.
        escape_ = false;
        std::vector<uint8_t> answer;
        if (b == kEscape && !escaped) {
            escape_ = true;
        } else if (b == kStatusRequest && escaped) {
            reporting_ = !reporting_;
            answer = changed();
        } else if (b == kStatusRequest) {
            answer = {status()};
        } else if (b == kOpenDrawer) {
            const uint8_t before = status();
            open(escaped ? 2 : 1);
            // Opening an absent or already open drawer leaves the status unchanged, so nothing is
            // reported.
            if (status() != before) answer = changed();
        }
        out.insert(out.end(), answer.begin(), answer.end());
    }
    return out;
}

std::vector<uint8_t> SerialDrawerController::closeByHand(int drawer) {
    if (!open_[index(drawer)]) return {};
    open_[index(drawer)] = false;
    return changed();
}

std::vector<uint8_t> SerialDrawerController::setPresent(int drawer, bool present) {
    if (present_[index(drawer)] == present) return {};
    present_[index(drawer)] = present;
    open_[index(drawer)] = false;
    return changed();
}

}  // namespace sim
