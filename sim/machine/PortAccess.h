// One access on the port bus, as the bus's recorder keeps it.
#pragma once

#include <cstdint>

namespace sim {

struct PortAccess {
    enum class Direction : uint8_t { In, Out };
    Direction direction = Direction::In;
    uint8_t width = 8;  // 8 or 16
    uint16_t port = 0;
    uint16_t value = 0;  // read or written
    bool claimed = false;

    bool operator==(const PortAccess&) const = default;
};

}  // namespace sim
