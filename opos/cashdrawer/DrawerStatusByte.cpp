/*
 * Maps a drawer number to its bit pair, then compares two status bytes to decide which drawer and
 * power events they call for.
 */
#include "opos/cashdrawer/DrawerStatusByte.h"

#include "opos/cashdrawer/OposConstants.h"

namespace opos {

DrawerBits drawerBits(int32_t drawerNumber) {
    return drawerNumber == 1 ? DrawerBits{0x10, 0x40} : DrawerBits{0x08, 0x20};
}

StatusChange compareStatusBytes(uint8_t last, uint8_t now, int32_t drawerNumber, bool enabled,
                                bool powerNotify) {
    const DrawerBits bits = drawerBits(drawerNumber);
    StatusChange c;
    // Example for drawer 2 (present 0x08, open 0x20): going from 0x08 to 0x28 sets `fireOpen`, and
    // going from 0x28 back to 0x08 sets `fireClosed`.
    c.fireOpen = presentAndClosed(last, bits) && !presentAndClosed(now, bits);
    c.fireClosed = presentAndClosed(now, bits) && !presentAndClosed(last, bits);
    // XOR isolates a change in the present bit; `now` then decides online or off.
    c.firePower = enabled && powerNotify && ((now ^ last) & bits.present);
    if (c.fireOpen && enabled) c.updates.push_back(CASH_SUE_DRAWEROPEN);
    if (c.fireClosed && enabled) c.updates.push_back(CASH_SUE_DRAWERCLOSED);
    if (c.firePower) c.updates.push_back((now & bits.present) ? OPOS_PS_ONLINE : OPOS_PS_OFF);
    return c;
}

}  // namespace opos
