// What a client's open of an SIO display, printer or cash drawer asks of its physical device: take a
// write for the device, and tell the status the device reported last. The virtual device calls it on
// the server's window thread; a write only while it holds the device acquired, and so locked.
#pragma once

#include <cstdint>
#include <span>

namespace sioplug {

class SioOutput {
  public:
    virtual ~SioOutput() = default;

    // Takes a write whole or not at all: 0; 318 when it could never fit; kStatusOutputFull when there
    // is no room for it now; 305 without memory.
    virtual int TakeWrite(std::span<const uint8_t> data) = 0;
    // The status byte the device reported last: true with it; false while it has reported none.
    virtual bool LastStatus(uint8_t& status) const = 0;
};

}  // namespace sioplug
