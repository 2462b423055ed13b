// The direct-write request a scanner's virtual device hands its physical device (TellPhys 15): the data,
// its length, and the count the physical device took.
#pragma once

#include <cstdint>

struct DirectWrite {
    const uint8_t* data;
    uint32_t length;
    uint32_t count;
};
