// The 16-bit halves of a 32-bit word, as the request record's status and count words and window-message
// parameters carry two values in one. The one copy of the rule for the client library, the server and
// the dispatcher.
#pragma once

#include <cstdint>

constexpr uint32_t LowHalf(uint32_t word) {
    return word & 0xFFFFu;
}

constexpr uint32_t HighHalf(uint32_t word) {
    return word >> 16;
}

// `word` with its low half replaced by the low 16 bits of `value`; the high half kept.
constexpr uint32_t WithLowHalf(uint32_t word, uint32_t value) {
    return (word & 0xFFFF0000u) | (value & 0xFFFFu);
}

// `word` with its high half replaced by the low 16 bits of `value`; the low half kept.
constexpr uint32_t WithHighHalf(uint32_t word, uint32_t value) {
    return (word & 0xFFFFu) | ((value & 0xFFFFu) << 16);
}
