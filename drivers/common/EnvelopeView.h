// How both drivers read and answer the request envelope they are reached with (its layout:
// contracts/DriverEnvelope.h). A driver writes its status word zero-extended, an unrecognised function's
// mark in the first word, and its answer in the data area; the returned byte count decides how much of
// it the caller gets back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "contracts/DriverEnvelope.h"
#include "platform/nt/Nt.h"

namespace kivdrv {

// The first word of an unrecognised function.
inline constexpr uint32_t kUnknownFunctionMark = 0x8103;

// A request's system buffer seen as an envelope. Fields are loaded and stored by copy, so a driver
// never forms a reference into the caller's bytes and writes exactly the fields it answers.
class EnvelopeView {
  public:
    explicit EnvelopeView(void* systemBuffer) : bytes_(static_cast<uint8_t*>(systemBuffer)) {}

    void setFirstWord(uint32_t value) { store(offsetof(DriverEnvelope, firstWord), value); }
    void setStatus(uint16_t status) { store(offsetof(DriverEnvelope, status), uint32_t{status}); }
    uint32_t status() const { return load<uint32_t>(offsetof(DriverEnvelope, status)); }

    // Data-area fields, at `offset` from the start of the data area.
    template <class T>
    T loadData(size_t offset) const {
        return load<T>(kDriverEnvelopeDataOffset + offset);
    }
    template <class T>
    void storeData(size_t offset, const T& value) {
        store(kDriverEnvelopeDataOffset + offset, value);
    }
    uint8_t* data(size_t offset = 0) { return bytes_ + kDriverEnvelopeDataOffset + offset; }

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
