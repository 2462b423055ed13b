// What a simulated POS keyboard says of itself and how its driver's device behaves, as plain data: the
// terminal description is read into this (sim/kivsim/TerminalDescription.h), tests fill it in directly.
#pragma once

#include <cstdint>

namespace sim {

struct PosKeyboardDescription {
    // The driver's device exists at all; without it the device name is not there.
    bool present = true;
    // The device is there but refuses every open, as a driver whose keyboard did not answer at boot.
    bool openFails = false;
    // Answered by the parameters request: 0x87AB is the POS keyboard, 0x88AB its older sibling.
    uint16_t keyboardId = 0x87AB;
    uint16_t variant = 1;
    // Magnetic-stripe reader type; 0: no reader.
    uint16_t readerType = 2;
    // Answered as it is; callers keep the low 7 bits.
    uint8_t ecLevel = 0;
};

}  // namespace sim
