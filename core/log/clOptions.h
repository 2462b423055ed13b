// The subsystem object's switches are read by every thread that logs or traces while the server's window
// thread flips them; they are read and changed as atomics.
#pragma once

#include <atomic>
#include <cstdint>

inline uint16_t clLoadOptions(uint16_t& options) {
    return std::atomic_ref<uint16_t>(options).load(std::memory_order_relaxed);
}

inline void clClearOptions(uint16_t& options, uint16_t bits) {
    std::atomic_ref<uint16_t>(options).fetch_and(static_cast<uint16_t>(~bits), std::memory_order_relaxed);
}
