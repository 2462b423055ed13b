// NVRAM access for all requests, by access method.
#include "drivers/kivnvram/NvrRoutines.h"

namespace kivnvram {

using namespace nt;

namespace {

constexpr ULONG kAddressLowPort = 0x74;
constexpr ULONG kAddressHighPort = 0x75;
constexpr ULONG kDataPort = 0x76;
constexpr UCHAR kSelectBank = 0x20;
constexpr ULONG kBank4KRegister = 1;
constexpr ULONG kBank2KData = 2;
constexpr ULONG kBank2KSelect = 3;

// Moves one byte in the direction given by write, so the banked loops share one body for both
// reads and writes.
void moveByte(volatile uint8_t* at, uint8_t* byte, bool write) {
    if (write) {
        WRITE_REGISTER_UCHAR(at, *byte);
    } else {
        *byte = READ_REGISTER_UCHAR(at);
    }
}

}  // namespace

// Copies length bytes between bytes and the slot's NVRAM, starting at offset, and picks the path
// from the slot's accessMethod.
void NvrTransfer(NvramSlot& slot, uint32_t offset, uint8_t* bytes, uint32_t length, bool write) {
    switch (slot.accessMethod) {
        case kMethodMapped:
            if (write) {
                WRITE_REGISTER_BUFFER_UCHAR(slot.mapped + offset, bytes, length);
            } else {
                READ_REGISTER_BUFFER_UCHAR(slot.mapped + offset, bytes, length);
            }
            break;
        case kMethodPorts:
            for (uint32_t k = 0; k < length; ++k) {
                // The address is latched high half first, then low: a = 0x1234 puts 0x12 on the
                // high port and 0x34 on the low port.
                const uint32_t a = slot.nvramAddress + offset + k;
                WRITE_PORT_USHORT(kAddressHighPort, static_cast<USHORT>(a >> 8));
                WRITE_PORT_USHORT(kAddressLowPort, static_cast<USHORT>(a & 0xFF));
                if (write) {
                    WRITE_PORT_USHORT(kDataPort, bytes[k]);
                } else {
                    bytes[k] = READ_PORT_UCHAR(kDataPort);
                }
            }
            break;
        case kMethodBanked4K: {
            // A new transfer always writes its first bank.
            int lastBank = -1;
            for (uint32_t k = 0; k < length; ++k) {
                uint32_t d = slot.areaBase + offset + k;
                // Offsets at or past skipStart jump over skipLength bytes, so caller offsets never
                // land in that gap.
                if (d >= slot.skipStart) d += slot.skipLength;
                // Below pageSize the first mapped page is used directly, with no bank write.
                if (d < slot.pageSize) {
                    moveByte(slot.mapped + (d & 0xFFF), bytes + k, write);
                    continue;
                }
                // Higher bytes use a 4 KB bank shown after the first page: d = 0x2345 selects bank
                // 2 and byte 0x345 within it.
                const int bank = static_cast<int>((d >> 12) & 7);
                // The bank register is rewritten only when the bank changes, since bytes are
                // visited in order.
                if (bank != lastBank) {
                    WRITE_PORT_UCHAR(slot.ioBase + kBank4KRegister, static_cast<UCHAR>(bank));
                    lastBank = bank;
                }
                moveByte(slot.mapped + slot.pageSize + (d & 0xFFF), bytes + k, write);
            }
            break;
        }
        case kMethodBanked2K: {
            int lastBank = -1;
            for (uint32_t k = 0; k < length; ++k) {
                const uint32_t d = slot.areaBase + offset + k;
                // For example, d = 0x1A05 gives bank 3 and window offset 0x205.
                const int bank = static_cast<int>((d >> 11) & 0x3F);
                if (bank != lastBank) {
                    // Selecting a bank takes two writes in this order: the select value, then the
                    // bank number.
                    WRITE_PORT_UCHAR(slot.ioBase + kBank2KSelect, kSelectBank);
                    WRITE_PORT_UCHAR(slot.ioBase + kBank2KData, static_cast<UCHAR>(bank));
                    lastBank = bank;
                }
                moveByte(slot.mapped + (d & 0x7FF), bytes + k, write);
            }
            break;
        }
        default:
            break;  // no other method: nothing moves
    }
}

}  // namespace kivnvram
