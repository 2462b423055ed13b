// trace, the console tool of the communication driver's trace buffer ("\\.\KIVDCS.VXD",
// contracts/TraceBufferRequests.h): it switches tracing on or off, shows or hides it, prints the
// buffered records, and writes a record of its own. The device is opened for each command and closed
// again; where it does not exist every command ends silently, and the outcome of a request is never
// reported.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

// Runs the command `arguments` (the words after the program's name) against the device of this
// process's device namespace, printing on `out`. Returns the exit code, always 0.
int RunTrace(std::span<const std::string_view> arguments, std::FILE* out);

// The records REPORT prints, one read record (kind byte first) at a time.
void PrintTraceRecord(std::span<const uint8_t> record, std::FILE* out);
