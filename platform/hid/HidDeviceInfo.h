// What a HID device object holds of its open interface: the handle, the parsed descriptor, the
// capabilities and attributes, and one report buffer and one value-capability array per report type.
// The same record serves the device base, the USB flash and the UPS library. Empty buffers and arrays
// are released ones.
#pragma once

#include <vector>

#include "platform/hid/Hid.h"

struct HidDeviceInfo {
    plat::Handle handle = plat::kNullHandle;
    plat::PHIDP_PREPARSED_DATA preparsed = nullptr;
    plat::HIDP_CAPS caps{};
    plat::HIDD_ATTRIBUTES attributes{};
    std::vector<char> inputReport;
    std::vector<plat::HIDP_VALUE_CAPS> inputValueCaps;
    std::vector<char> outputReport;
    std::vector<plat::HIDP_VALUE_CAPS> outputValueCaps;
    std::vector<char> featureReport;
    std::vector<plat::HIDP_VALUE_CAPS> featureValueCaps;
};
