// The frame check sequence of the serial I/O link: CRC-16/X-25 (the CRC of HDLC frames), register
// starting at 0xFFFF, bytes taken least significant bit first, the result complemented. A frame carries
// it low byte first. "123456789" gives 0x906E.
#pragma once

#include <cstdint>
#include <span>

// The CRC of `length` bytes at `data`; 0x0000 when length is 0 or less (or data is null).
uint16_t CalculateCRC(const uint8_t* data, int length);

// The same over a span (any length).
uint16_t CalculateCRC(std::span<const uint8_t> data);
