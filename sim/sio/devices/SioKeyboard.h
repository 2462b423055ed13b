// The POS keyboard on an SIO link (addresses 0x10 and 0x11 in our terminals). The host only asks who it
// is; the keyboard sends {kKey, key, shift} for each key pressed. A key pressed before the host asked
// waits in the keyboard, at most kKeyboardBuffer of them (one more pushes the oldest out, counted), and
// the waiting keys follow the identity in the order they were pressed.
//
// The waiting keys survive the link's reset (the host's power-on reset command): a host that resets the
// link has not cut the keyboard's power. Keys the link had sent or queued and the host never
// acknowledged come back to wait too, ahead of the others, so that a reset loses no key and keeps their
// order (the bound holds: the oldest go first). They are lost with the power (powerLost()).
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "sim/sio/devices/SioChange.h"
#include "sim/sio/devices/SioDeviceBehaviour.h"

namespace sim::sio {

class SioKeyboard final : public SioDeviceBehaviour {
  public:
    struct State {
        size_t waiting = 0;    // keys waiting for the host to ask who the keyboard is
        uint64_t pressed = 0;  // keys taken since start
        uint64_t dropped = 0;  // waiting keys pushed out by newer ones
    };

    SioKeyboard() : SioDeviceBehaviour(kKeyboardIdentity) {}

    // A key pressed: key 1-255, shift bit 0 shift, bit 1 alternate. Sent (the key message, to go out
    // now), Kept or KeptDropped (it waits), or Refused (a key or shift out of range).
    SioChange press(uint8_t key, uint8_t shift);
    State state() const;

  protected:
    bool take(std::span<const uint8_t> message, Messages& answers) override;
    void identifiedNow(Messages& answers) override;
    void takeBack(const Messages& unacknowledged) override;
    void powerOff() override;

  private:
    std::deque<std::array<uint8_t, 2>> waiting_;  // {key, shift}, oldest first
    State state_;
};

}  // namespace sim::sio
