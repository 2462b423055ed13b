// The device class names an open may give, with their class numbers (the device type of a PDEV).
#pragma once

#include "client/kivlib32.h"

struct DeviceClassName {
    const char* name;
    int classNumber;
};

// The client API's list, in its order.
#define DEVICE_CLASS_NAME_ROW(macro, name, number) {name, number},
inline constexpr DeviceClassName DeviceClassNames[] = {POS_DEVICE_CLASSES(DEVICE_CLASS_NAME_ROW)};
#undef DEVICE_CLASS_NAME_ROW
static_assert(sizeof DeviceClassNames / sizeof DeviceClassNames[0] == 13);
