// What a simulated POS keyboard says of itself and how its driver's device behaves, as plain data: the
// terminal description is read into this (sim/kivsim/TerminalDescription.h), tests fill it in directly.
#pragma once

#include <cstdint>
#include <vector>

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

    // The error a refused open answers: ERROR_FILE_NOT_FOUND, or 50 for a driver that does not support
    // the keyboard.
    uint32_t openError = 2;
    // The code-update driver's device ("\\.\KIVCDUP") refuses to open while the keyboard's opens.
    bool codeUpdateOpenFails = false;
    // The keyboard runs its current code: the code-update query answers "complete" from the start.
    // Otherwise it answers "needs code" until a code update came and then as many more queries again.
    bool codeCurrent = true;
    uint16_t codeUpdatePolls = 2;
    // Requests (by number) the driver fails with ERROR_GEN_FAILURE.
    std::vector<uint16_t> failingRequests = {};
    // Requests other than reads are answered later from the keyboard's own thread, not inside the call:
    // the caller sees them pending.
    bool completePending = false;
};

}  // namespace sim
