// What a device on the serial link does with the data the host sends it. The link (LinkDevice) keeps
// the sequence numbers, acknowledgements and resets; the behaviour sees only in-sequence data, once
// each, and the device's resets. Called with the device's lock held: it must not call back into the
// device; spontaneous data (a key pressed) goes through LinkDevice::send.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sim::sio {

class LinkBehaviour {
  public:
    virtual ~LinkBehaviour() = default;
    // Data of one in-sequence information frame; returns the messages the device sends in answer.
    virtual std::vector<std::vector<uint8_t>> received(std::span<const uint8_t> data) = 0;
    // Asked after each received(): true once when what the device took makes it restart. The link
    // then answers the frame and drops off as after a power cycle.
    virtual bool takeRestart() { return false; }
    // The device was reset (power-on reset from the host, power cycle, replug).
    virtual void reset() {}
    // The host's power-on reset command: as reset(), with what the device had said and the host never
    // acknowledged (in flight first, then the queued messages, oldest first). The link forgets them;
    // a device that keeps what it says across the host's reset takes them back.
    virtual void hostReset(std::vector<std::vector<uint8_t>> unacknowledged) {
        (void)unacknowledged;
        reset();
    }
};

}  // namespace sim::sio
