// The envelope every request to the terminal's drivers travels in (the communication driver, the NVRAM
// driver, the keyboard drivers): 4,104 bytes, the same buffer in and out. The caller sends its bytes in
// the data area with the first two words 0; the driver writes its status word zero-extended at offset 4,
// an unrecognised function's mark in the first word and its answer over the data, and returns only as
// many bytes (from offset 0) as its function defines, so the rest keeps what went in.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct DriverEnvelope {
    uint32_t firstWord;  // 0 on the way in
    uint32_t status;     // 0 on the way in; the driver's status word on the way out
    uint8_t data[4096];
};
#pragma pack(pop)

static_assert(offsetof(DriverEnvelope, firstWord) == 0);
static_assert(offsetof(DriverEnvelope, status) == 4);
static_assert(offsetof(DriverEnvelope, data) == 8);
static_assert(sizeof(DriverEnvelope) == 4104);

inline constexpr uint32_t kDriverEnvelopeSize = sizeof(DriverEnvelope);
inline constexpr uint32_t kDriverEnvelopeStatusOffset = offsetof(DriverEnvelope, status);
inline constexpr uint32_t kDriverEnvelopeDataOffset = offsetof(DriverEnvelope, data);
inline constexpr uint32_t kDriverEnvelopeDataSize = sizeof(DriverEnvelope::data);
