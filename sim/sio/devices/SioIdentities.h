// Who each simulated SIO device says it is when the host asks ({kIdentity, type, model, level}): the
// type is the device class the host looks for; model and level are our own devices' and change only
// when what the device does changes.
#pragma once

#include <cstdint>

#include "contracts/SioDeviceProtocol.h"

namespace sim::sio {

struct SioIdentity {
    uint8_t type;
    uint8_t model;
    uint8_t level;
};

inline constexpr SioIdentity kKeyboardIdentity{siodev::kTypeKeyboard, 0x41, 0x10};
inline constexpr SioIdentity kDisplayIdentity{siodev::kTypeDisplay, 0x22, 0x10};
// The printer's model byte is its subtype (2: a 7352 of the later kinds), its level its EC level.
inline constexpr SioIdentity kPrinterIdentity{siodev::kTypePrinter, 0x02, 0x20};
inline constexpr SioIdentity kDrawerIdentity{siodev::kTypeDrawer, 0x06, 0x10};

}  // namespace sim::sio
