// The device class names an open may give, with their class numbers (the device type of a PDEV).
#pragma once

struct DeviceClassName {
    const char* name;
    int classNumber;
};

// clang-format off
inline constexpr DeviceClassName DeviceClassNames[13] = {
    {"PosAlarm",     7},
    {"PosDisplay",   2},
    {"PosDrawer",    6},
    {"PosKeyboard",  9},
    {"PosMsr",       5},
    {"PosNvram",     8},
    {"PosPower",    12},
    {"PosPrinter",   3},
    {"PosRs232",    10},
    {"PosScale",    11},
    {"PosScanner",   4},
    {"PosTouch",    13},
    {"PosInternal",  1},
};
// clang-format on
