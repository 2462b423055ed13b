// How a simulated link device misbehaves. Counts are used up one frame at a time; zero everywhere is a
// well-behaved device.
#pragma once

#include <cstdint>

namespace sim::sio {

struct LinkScript {
    bool silent = false;             // answers no poll at all (the address looks empty)
    bool dmAtStart = false;          // comes up in disconnected mode and answers DM until the host resets it
    uint32_t ackDelayMs = 0;         // after taking data it is busy this long and answers no poll
    uint32_t loseHostFrames = 0;     // the next n information frames from the host never arrive
    uint32_t loseAnswers = 0;        // the next n information frames of the device never reach the card
    uint32_t duplicateAnswers = 0;   // the next n information frames of the device are sent twice
    uint32_t corruptHostFrames = 0;  // the next n frames from the host arrive with a bad check sequence
    uint32_t resendMs = 1000;        // an unacknowledged frame of the device is sent again after this
};

}  // namespace sim::sio
