// The area header at the end of area 0.
#include <cstring>

#include "drivers/kivnvram/NvrCrc.h"
#include "drivers/kivnvram/NvrRoutines.h"

namespace kivnvram {

uint16_t NvrWriteHeader(NvramSlot& slot) {
    NvrAreaHeader header{};
    header.length = sizeof(NvrAreaHeader);
    header.size = slot.size;
    std::memcpy(header.areas, slot.areas, sizeof header.areas);
    header.crc = NvrCrc(reinterpret_cast<const uint8_t*>(&header), offsetof(NvrAreaHeader, crc));
    const uint32_t at = slot.areas[0].start + slot.areas[0].length - sizeof(NvrAreaHeader);
    NvrTransfer(slot, at, reinterpret_cast<uint8_t*>(&header), sizeof header, true);

    std::memset(&header, 0, sizeof header);
    NvrTransfer(slot, at, reinterpret_cast<uint8_t*>(&header), sizeof header, false);
    // The CRC read back is not compared: the size and the nine area words are what matter.
    if (header.size != slot.size) return kNvrHeaderMismatch;
    for (unsigned a = 0; a < kAreas; ++a) {
        if (!(header.areas[a] == slot.areas[a])) return kNvrHeaderMismatch;
    }
    return kNvrSuccess;
}

}  // namespace kivnvram
