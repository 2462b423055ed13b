// What a simulated device on an SIO link is: a recorder for tests, or one of the devices our SIO
// plug-ins drive. The numbers are also those of the control device's records (sim/control/SimControl.h).
#pragma once

#include <cstdint>

namespace sim::sio {

enum class SioDeviceModel : uint8_t {
    Recording = 0,  // keeps what the host sends it (RecordingBehaviour)
    Echo = 1,       // keeps it and sends it back
    Keyboard = 2,   // SioKeyboard
    Display = 3,    // SioDisplay
    Printer = 4,    // SioPrinter
    Drawer = 5,     // SioCashDrawer
};

}  // namespace sim::sio
