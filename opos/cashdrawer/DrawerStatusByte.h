// The drawer microcontroller's status byte. The drawer number picks the pair of bits: present 0x10 and
// open 0x40 for drawer 1, present 0x08 and open 0x20 for any other number. Present also means power
// online. A byte with 0x80, 0x02 or 0x01 set is no status byte.
#pragma once

#include <cstdint>
#include <vector>

namespace opos {

inline constexpr uint8_t kStatusReporting = 0x04;

struct DrawerBits {
    uint8_t present;
    uint8_t open;
};
DrawerBits drawerBits(int32_t drawerNumber);

inline bool isStatusByte(uint8_t b) {
    return (b & 0x83) == 0;
}
inline bool presentAndClosed(uint8_t b, DrawerBits bits) {
    return (b & bits.present) && !(b & bits.open);
}

// What one accepted status byte `now` after `last` means: whether the drawer went from present and
// closed to absent or open (fireOpen) or back (fireClosed), whether the presence changed while enabled
// with power notification on (firePower), and the status updates that raises, in queueing order:
// 1 (opened) and 0 (closed) while enabled, then 2001 or 2002.
struct StatusChange {
    bool fireOpen = false;
    bool fireClosed = false;
    bool firePower = false;
    std::vector<int32_t> updates;
};
StatusChange compareStatusBytes(uint8_t last, uint8_t now, int32_t drawerNumber, bool enabled,
                                bool powerNotify);

}  // namespace opos
