// What a hand from outside did to a simulated SIO device (a key pressed, a drawer closed, a printer
// flag set), and what the device says about it. A behaviour is called with its link device's lock held
// and must not call back into the device, so the change only returns the messages: the caller sends
// them through LinkDevice::send, in order, and then services the card (SioDeviceSet does both).
#pragma once

#include <cstdint>
#include <vector>

namespace sim::sio {

struct SioChange {
    enum class Outcome : uint8_t {
        Sent,         // the device reports it: `messages` go out on the link
        Kept,         // taken, and the device says nothing yet (the host has not asked who it is);
                      // a key waits in the keyboard
        KeptDropped,  // a key waits, and the keyboard's full buffer lost its oldest key
        Unchanged,    // nothing changed (the drawer was closed, the flags were already so)
        Refused,      // a value the device cannot take (key 0, a flag it does not have)
    };

    Outcome outcome = Outcome::Unchanged;
    std::vector<std::vector<uint8_t>> messages;
};

}  // namespace sim::sio
