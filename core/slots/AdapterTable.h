// The adapter classes a slot can be given: a slot's adapter key (the adapter id the communication
// driver reports for an SIO slot, 0 for the planar slot, 10 for the USB slot) names the adapter class
// and the plug-in library that holds it. Built-in classes have no library and count as loaded from the
// start. This is the state at start-up; the process's working copy is PluginTables.
#pragma once

#include <cstdint>

struct AdapterTableRow {
    uint16_t adapterKey;
    uint16_t adapterClass;
    char library[20];  // file name, up to 19 characters; empty for a built-in class
    uint16_t loaded;   // 0 not loaded, 1 loaded
};

// clang-format off
inline constexpr AdapterTableRow AdapterTable[16] = {
    {0xEECF, 3000, "kiva7321.dll", 0},
    {0xFDCC, 3100, "kivajslp.dll", 0},
    {0xFDCD, 3200, "kivajsio.dll", 0},
    {0xFFE2, 3300, "kiva7330.dll", 0},
    {0x0003, 3300, "kiva7330.dll", 0},
    {0x0004, 3300, "kiva7330.dll", 0},
    {0x0000, 1400, "",             1},  // the planar adapter
    {0xE012, 3400, "kivamorl.dll", 0},
    {0x0001, 3500, "kiva7331.dll", 0},
    {0x0006, 3500, "kiva7331.dll", 0},
    {0xEFCB, 3600, "kiva61m1.dll", 0},
    {0x0002, 3700, "kiva61m2.dll", 0},
    {0x0005, 3800, "kiva7334.dll", 0},
    {0x917D, 3800, "kiva7334.dll", 0},
    {0x0008, 3900, "kiva7354.dll", 0},
    {0x000A, 1910, "",             1},  // the HID adapter manager
};
// clang-format on
