// The kinds of simulated USB devices the terminal description names.
#pragma once

#include <array>

#include "sim/usb/SimUsbModel.h"

namespace sim {

// The vendor id simulated devices of the maker carry: the platform's documented default for the maker's
// id (platform/usb/UsbSettings.h), kept here on its own so the simulator stays an independent check.
inline constexpr uint16_t kSimMakerVendorId = 0xF5E1;

inline constexpr std::array<SimUsbModel, 7> kSimUsbModels = {{
    {"hub", 0x1D6B, 0x0002, 0x0100, "", "", "", false, 15, {}},
    {"terminalHub",
     0,
     0x4580,
     0x0210,
     "",
     "Terminal Hub",
     "TH",
     false,
     7,
     {{{"Usage Page=FF45 Usage=A000", 0xFF45, 0xA000, 8, 64}}}},
    {"posKeyboard",
     0,
     0x4801,
     0x0105,
     "",
     "POS Keyboard",
     "KB",
     true,
     0,
     {{{"Usage Page=FF45 Usage=1400", 0xFF45, 0x1400, 8, 8},
       {"Usage Page=FF45 Usage=1600", 0xFF45, 0x1600, 64, 8},
       {"Usage Page=FF45 Usage=1500", 0xFF45, 0x1500, 8, 8}}}},
    {"systemKeyboard",
     0,
     0x4604,
     0x0105,
     "",
     "Keyboard",
     "SK",
     true,
     0,
     {{{"Usage Page=FF45 Usage=1000", 0xFF45, 0x1000, 8, 8},
       {"Usage Page=FF45 Usage=1600", 0xFF45, 0x1600, 64, 8},
       {"Usage Page=FF45 Usage=1500", 0xFF45, 0x1500, 8, 8}}}},
    {"scanner",
     0,
     0x4A10,
     0x0300,
     "",
     "Barcode Scanner",
     "SC",
     false,
     0,
     {{{"Usage Page=FF45 Usage=4A00", 0xFF45, 0x4A00, 63, 64}}}},
    {"ups",
     0,
     0x4581,
     0x0101,
     "",
     "UPS",
     "UP",
     false,
     0,
     {{{"Usage Page=FF45 Usage=9000", 0xFF45, 0x9000, 8, 8}}}},
    {"vfd",
     0,
     0x4520,
     0x0200,
     "",
     "VFD Display",
     "VF",
     false,
     0,
     {{{"Usage Page=FF45 Usage=2400", 0xFF45, 0x2400, 8, 63}}}},
}};

}  // namespace sim
