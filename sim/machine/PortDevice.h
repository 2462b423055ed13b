// A device on the simulated I/O port bus. The bus hands every access to the device whole: a 16-bit
// access is one call of in16/out16, so a device whose registers differ by width (an index register
// written with a word whose high byte must not reach the next port) sees exactly what the driver did.
#pragma once

#include <cstdint>

namespace sim {

class PortDevice {
  public:
    virtual ~PortDevice() = default;

    virtual uint8_t in8(uint16_t port) = 0;
    virtual void out8(uint16_t port, uint8_t value) = 0;

    // By default a word is the byte at `port` and the byte at `port` + 1 of this same device, low
    // byte first; devices whose registers are word-wide, or take only the low byte, override these.
    virtual uint16_t in16(uint16_t port) {
        const uint8_t low = in8(port);
        return static_cast<uint16_t>(low | (in8(static_cast<uint16_t>(port + 1)) << 8));
    }
    virtual void out16(uint16_t port, uint16_t value) {
        out8(port, static_cast<uint8_t>(value));
        out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
    }
};

}  // namespace sim
