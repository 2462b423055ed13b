/*
 * Builds request bytes: envelope and vxd both look up request n's layout, then either copy a
 * code-update file as it stands or let fill write the length word, the value and, for the
 * double-key request, the pairs. Envelope fields start at kDriverEnvelopeDataOffset of a
 * fixed-size buffer, and VxD fields start at 0 of a buffer sized by the layout.
 */
#include "keyboard/kivtorva/KeyboardRequest.h"

#include <algorithm>
#include <cstring>

#include "contracts/DriverEnvelope.h"
#include "contracts/KeyboardRequests.h"

namespace torva {

namespace {

void store16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
    // memcpy writes the word in the host's byte order and needs no alignment at offset.
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Length word, value and pairs of request `layout` at `base` of `bytes`; the length is `length`.
void fill(std::vector<uint8_t>& bytes, size_t base, const kbd::RequestLayout& layout, uint16_t length,
          uint16_t value, std::span<const uint8_t> data) {
    store16(bytes, base + kbd::kLengthOffset, length);
    // A value width other than 1 or 2 leaves the value bytes at 0.
    if (layout.valueWidth == 1) bytes[base + kbd::kValueOffset] = static_cast<uint8_t>(value);
    if (layout.valueWidth == 2) store16(bytes, base + kbd::kValueOffset, value);
    if (layout.number == kbd::kDefineDoubleKeys) {
        // The pairs are clipped to the room left after the value offset, so a long list stops at
        // the end of the buffer.
        const size_t room = std::min(data.size(), bytes.size() - base - kbd::kValueOffset);
        std::copy_n(data.begin(), room, bytes.begin() + base + kbd::kValueOffset);
    }
}

}  // namespace

std::vector<uint8_t> KeyboardRequest::envelope(int n, uint16_t value, std::span<const uint8_t> data) {
    std::vector<uint8_t> bytes(kDriverEnvelopeSize, 0);
    const kbd::RequestLayout* layout = kbd::requestLayout(n);
    // An unknown request still gives a full, all-zero envelope.
    if (layout == nullptr) return bytes;
    if (layout->envelopeLength == kbd::kLengthOfFile) {
        // The file brings its own length word.
        std::copy_n(data.begin(), std::min<size_t>(data.size(), kDriverEnvelopeDataSize),
                    bytes.begin() + kDriverEnvelopeDataOffset);
        return bytes;
    }
    // For the double-key request the length is the byte count of the pairs, so three defined pairs
    // give 6.
    const uint16_t length = layout->envelopeLength == kbd::kLengthOfPairs ? static_cast<uint16_t>(data.size())
                                                                          : layout->envelopeLength;
    fill(bytes, kDriverEnvelopeDataOffset, *layout, length, value, data);
    return bytes;
}

std::vector<uint8_t> KeyboardRequest::vxd(int n, uint16_t value, std::span<const uint8_t> data) {
    const kbd::RequestLayout* layout = kbd::requestLayout(n);
    // An unknown request gives an empty buffer rather than a zeroed one.
    if (layout == nullptr) return {};
    if (layout->vxdLength == kbd::kLengthOfFile) {
        // The file's bytes follow the request; the word that held their address says where.
        std::vector<uint8_t> bytes(layout->vxdSize + data.size(), 0);
        store16(bytes, kbd::kLengthOffset, static_cast<uint16_t>(data.size()));
        // The buffer was grown by the file's size, and the 32-bit word at kVxdCodeAddressOffset
        // holds vxdSize, the offset where the file's bytes begin.
        const uint32_t at = layout->vxdSize;
        std::memcpy(bytes.data() + kbd::kVxdCodeAddressOffset, &at, sizeof at);
        std::copy(data.begin(), data.end(), bytes.begin() + at);
        return bytes;
    }
    std::vector<uint8_t> bytes(layout->vxdSize, 0);
    const uint16_t length =
        layout->vxdLength == kbd::kLengthOfPairs ? static_cast<uint16_t>(data.size()) : layout->vxdLength;
    fill(bytes, 0, *layout, length, value, data);
    return bytes;
}

}  // namespace torva
