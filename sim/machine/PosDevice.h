// A unit on the option-select bus: what it answers in the eight option-select registers while it is
// selected for setup (registers 0-1 its adapter id, low byte first; 2-7 its option bytes).
#pragma once

#include <cstdint>

namespace sim {

class PosDevice {
  public:
    virtual ~PosDevice() = default;
    virtual uint8_t posRegister(unsigned index) const = 0;
};

}  // namespace sim
