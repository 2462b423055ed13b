// The library's own resource table, read at initialise under "<application>.KIVPROC" with the class
// "<application>.PosProcess", and at every open under "<application>.<device>" with the device class as
// the class. Its defaults are fixed.
#pragma once

#include <array>
#include <cstdint>

#include "core/resources/ProcessKeywordTables.h"
#include "core/resources/posResources.h"
#include "platform/base/ResourceDatabase.h"

struct ProcessResourceValues {
    int32_t slotNumber = 5;
    int32_t portNumber = 0x11;
    int32_t deviceNumber = 0;
    int32_t queueHandle = 0;
    int32_t readTimeout = 0;
    int32_t msgLimit = 128;
    int32_t vdevTimeout = 0;
};

// The seven rows with their names, classes, defaults and keywords, in order; their addresses are
// null until bound to a set of values.
// clang-format off
inline constexpr posResources ProcessResourceRows[7] = {
    posIntegerResource("slotNumber",   "SlotNumber",   nullptr, 5,    SlotKeywords),
    posIntegerResource("portNumber",   "PortNumber",   nullptr, 0x11, PortKeywords),
    posIntegerResource("deviceNumber", "DeviceNumber", nullptr, 0,    DeviceKeywords),
    posIntegerResource("queueHandle",  "QueueHandle",  nullptr, 0),
    posIntegerResource("readTimeout",  "ReadTimeout",  nullptr, 0,    ReadTimeoutKeywords),
    posIntegerResource("msgLimit",     "MsgLimit",     nullptr, 128),
    posIntegerResource("vdevTimeout",  "VdevTimeout",  nullptr, 0),
};
// clang-format on

// The process table with its rows storing into `values`.
std::array<posResources, 7> MakeProcessResourceTable(ProcessResourceValues& values);

// Reads the process table from the database under a name and class into `values`: 0, or the table's
// failure.
int ReadProcessResources(const ResourceDatabase& database, const char* name, const char* resourceClass,
                         ProcessResourceValues& values);
