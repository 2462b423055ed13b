// The line REPORT prints before a trace record's data, by the record's minor number (the trace ids of
// the core's trace file).
#pragma once

#include <cstdint>
#include <string_view>

struct TraceKindText {
    uint8_t minor;
    std::string_view text;
};

// Every other minor reads kUnknownTraceKind.
inline constexpr TraceKindText kTraceKindTexts[] = {
    {1, "PosInitialize() Entered:\n"},
    {2, "PosOpen() Entered:\n"},
    {3, "PosClose() Entered:\n"},
    {4, "PosRead() Entered:\n"},
    {5, "PosWrite() Entered:\n"},
    {6, "PosIOCtl() Entered:\n"},
    {7, "PosTerm() Entered:\n"},
    {17, "PosInitialize() Exiting:\n"},
    {18, "PosOpen() Exiting:\n"},
    {19, "PosClose() Exiting:\n"},
    {20, "PosRead() Exiting:\n"},
    {21, "PosWrite() Exiting:\n"},
    {22, "PosIOCtl() Exiting:\n"},
    {23, "PosTerm() Exiting:\n"},
    {32, "EC Level Received:\n"},
    {33, "EC Level Received:\n"},
    {34, "EC Level Received:\n"},
    {35, "Received Frame:\n"},
    {36, "Send Frame:\n"},
    {37, "Manufacturing Stress Test Complete:\n"},
    {38, "Tests Complete:\n"},
    {39, "New Poll List:\n"},
    {40, "Wrap Test Complete:\n"},
    {41, "Buffer Returned:\n"},
    {42, "ASCII Data:\n"},
    {43, "Received I-Frame:\n"},
    {44, "Send I-Frame:\n"},
    {64, "Error Log:\n"},
    {65, "Error Log:\n"},
    {78, "System Exit Processing:\n"},
};

inline constexpr std::string_view kUnknownTraceKind = "Unknown Entry:\n";
