// The trace ids of the library and the names the status window shows for them.
#pragma once

#include <cstdint>

inline constexpr uint32_t TRACE_ID_ASCII = 42;         // a line of text (tprintf and trace texts)
inline constexpr uint32_t TRACE_ID_SYSTEM_PROBE = 64;  // one error event {event id, major, minor}

// Ids of the per-slot trace files, given by the serial adapter manager.
inline constexpr uint32_t TRACE_ID_SLOT_BUFFER_REQUESTED = 100;
inline constexpr uint32_t TRACE_ID_SLOT_BUFFER_READ = 101;
inline constexpr uint32_t TRACE_ID_SLOT_BUFFER_WRITTEN = 102;

// The component number every trace of the library passes; it is not recorded.
inline constexpr unsigned long TRACE_COMPONENT_SYSTEM = 93;

struct TraceIdName {
    uint32_t id;
    const char* name;
};

inline constexpr TraceIdName kTraceIdNames[] = {
    {1, "API_POSINIT_ENTER"},  {2, "API_POSOPEN_ENTER"},
    {3, "API_POSCLOSE_ENTER"}, {4, "API_POSREAD_ENTER"},
    {5, "API_POSWRITE_ENTER"}, {6, "API_POSIOCTL_ENTER"},
    {7, "API_POSTERM_ENTER"},  {8, "API_EVENT_MESSAGE"},
    {17, "API_POSINIT_EXIT"},  {18, "API_POSOPEN_EXIT"},
    {19, "API_POSCLOSE_EXIT"}, {20, "API_POSREAD_EXIT"},
    {21, "API_POSWRITE_EXIT"}, {22, "API_POSIOCTL_EXIT"},
    {23, "API_POSTERM_EXIT"},  {32, "EC_LEVEL_RECEIVED"},
    {33, "8051_MEMORY_DUMP"},  {34, "ERROR_MSG_RECEIVED"},
    {35, "INCOMING_FRAME"},    {36, "OUTGOING_FRAME"},
    {37, "MFG_STR_TEST_CPLT"}, {38, "TESTS_CPLT"},
    {39, "NEW_POLL_LIST"},     {40, "WRAP_TEST_CPLT"},
    {41, "BUFFER_RETURNED"},   {42, "ASCII"},
    {43, "INCOMING_I_FRAME"},  {44, "OUTGOING_I_FRAME"},
    {64, "SYSTEM_PROBE"},      {65, "SYSTEM_PROBE_ERROR"},
    {78, "SYENTRY_EXITLIST"},
};

// The name of a trace id, "Unknown" for any id not in the table.
constexpr const char* traceIdName(uint32_t id) {
    for (const auto& entry : kTraceIdNames) {
        if (entry.id == id) return entry.name;
    }
    return "Unknown";
}
