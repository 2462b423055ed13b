// The request envelope both drivers are reached with: 4,104 bytes, the same buffer in and out. A
// driver writes its status word zero-extended, an unrecognised function's mark in the first word, and
// its answer in the data area; the returned byte count decides how much of it the caller gets back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/nt/Nt.h"

namespace kivdrv {

#pragma pack(push, 1)
struct RequestEnvelope {
    uint32_t firstWord;
    uint32_t status;
    uint8_t data[4096];
};
#pragma pack(pop)

static_assert(offsetof(RequestEnvelope, firstWord) == 0);
static_assert(offsetof(RequestEnvelope, status) == 4);
static_assert(offsetof(RequestEnvelope, data) == 8);
static_assert(sizeof(RequestEnvelope) == 4104);

inline constexpr uint32_t kEnvelopeSize = sizeof(RequestEnvelope);
inline constexpr uint32_t kEnvelopeDataOffset = offsetof(RequestEnvelope, data);
inline constexpr uint32_t kEnvelopeDataSize = sizeof(RequestEnvelope::data);

// The first word of an unrecognised function.
inline constexpr uint32_t kUnknownFunctionMark = 0x8103;

// A request's system buffer seen as an envelope. Fields are loaded and stored by copy, so a driver
// never forms a reference into the caller's bytes and writes exactly the fields it answers.
class EnvelopeView {
  public:
    explicit EnvelopeView(void* systemBuffer) : bytes_(static_cast<uint8_t*>(systemBuffer)) {}

    void setFirstWord(uint32_t value) { store(offsetof(RequestEnvelope, firstWord), value); }
    void setStatus(uint16_t status) { store(offsetof(RequestEnvelope, status), uint32_t{status}); }
    uint32_t status() const { return load<uint32_t>(offsetof(RequestEnvelope, status)); }

    // Data-area fields, at `offset` from the start of the data area.
    template <class T>
    T loadData(size_t offset) const {
        return load<T>(kEnvelopeDataOffset + offset);
    }
    template <class T>
    void storeData(size_t offset, const T& value) {
        store(kEnvelopeDataOffset + offset, value);
    }
    uint8_t* data(size_t offset = 0) { return bytes_ + kEnvelopeDataOffset + offset; }

  private:
    template <class T>
    T load(size_t offset) const {
        T value;
        std::memcpy(&value, bytes_ + offset, sizeof value);
        return value;
    }
    template <class T>
    void store(size_t offset, const T& value) {
        std::memcpy(bytes_ + offset, &value, sizeof value);
    }

    uint8_t* bytes_;
};

// Every function of both drivers reads and answers within the one envelope, so a device-control request
// whose buffers are shorter is not one: it is completed with STATUS_INVALID_PARAMETER here. True when
// the request was completed.
bool completeIfShorterThanEnvelope(nt::IRP* irp, const nt::IO_STACK_LOCATION* stack);

}  // namespace kivdrv
