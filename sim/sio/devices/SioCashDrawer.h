// The cash drawer on an SIO link (address 0x54 in our terminals): {kOpenDrawer} opens it (an open drawer
// stays open) and {kDrawerQuery} asks; both are answered with {kDrawerStatus, state}. Only a hand closes
// it (closeByHand), which the drawer reports once the host asked who it is. The drawer is a box with a
// latch: neither a reset nor the power moves it.
#pragma once

#include <cstdint>

#include "sim/sio/devices/SioChange.h"
#include "sim/sio/devices/SioDeviceBehaviour.h"

namespace sim::sio {

class SioCashDrawer final : public SioDeviceBehaviour {
  public:
    struct State {
        bool open = false;
        uint64_t opens = 0;  // times it opened since start (not counting opens of an open drawer)
    };

    SioCashDrawer() : SioDeviceBehaviour(kDrawerIdentity) {}

    // Sent (the closed status), Kept (closed; not identified yet), or Unchanged (it was closed).
    SioChange closeByHand();
    State state() const;

  protected:
    bool take(std::span<const uint8_t> message, Messages& answers) override;

  private:
    State state_;
};

}  // namespace sim::sio
