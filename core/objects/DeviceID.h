// One physical device: {slot, port, device address}. Address 0xFF means no address, 0xFE the slot's
// sniffer.
#pragma once

#include <cstdint>

struct DeviceID {
    uint8_t slot;
    uint8_t port;
    uint8_t address;

    friend bool operator==(const DeviceID&, const DeviceID&) = default;
};
static_assert(sizeof(DeviceID) == 3);
