// The request envelope between the channel layer and a driver: the same 4,104 bytes go in and come
// back. The driver writes its status word at offset 4 and its answer over the data, and returns only
// as many bytes (from offset 0) as its function defines; the rest keeps what went in.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct ChannelEnvelope {
    uint32_t zero;    // 0 on the way in (the driver's own first word)
    uint32_t status;  // 0 on the way in; the driver's status word on the way out
    uint8_t data[4096];
};
#pragma pack(pop)

static_assert(offsetof(ChannelEnvelope, zero) == 0);
static_assert(offsetof(ChannelEnvelope, status) == 4);
static_assert(offsetof(ChannelEnvelope, data) == 8);
static_assert(sizeof(ChannelEnvelope) == 4104);
