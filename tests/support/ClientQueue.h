// Reading the calling client's own queue (handle 0) through kivlib32 in tests and benchmarks that run
// the system as processes: the messages the server posts (devices online, keys, release notices).
#pragma once

#include <chrono>
#include <cstdint>

#include "client/ClientApiBinding.h"
#include "core/requests/QueueMsg.h"

namespace vesktest {

// The server's message that a device came online; param1 is slot << 24 | port << 16 | address << 8 |
// device class.
inline constexpr uint32_t kOnlineMessage = 0x420D;

constexpr uint32_t onlineParam(uint32_t slot, uint32_t port, uint32_t address, uint32_t deviceClass) {
    return slot << 24 | port << 16 | address << 8 | deviceClass;
}

// Reads the queue until `accept` takes a message (it gets each one whole), or `limit` passes, or a
// read fails: whether one was taken.
template <class Accept>
bool awaitQueueMessage(Accept accept, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        QueueMsg m{};
        const int n = kivclient::posRead(0, &m, sizeof m);
        if (n < 0) return false;
        if (n == sizeof m && accept(m)) return true;
    }
    return false;
}

}  // namespace vesktest
