// The environment variables that switch the OPOS components' traces on. The service object and the
// controls test them differently, and the differences are part of the behaviour: the service object
// ignores case and accepts any prefix of "on" (even an empty value), a control accepts only "on", "ON"
// or its keyword in one of two casings.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "opos/common/CLogFile.h"

namespace opos {

// The log file when KIV_OPOS_LOG_FILE is not set: kivopos.log in the install tree's log directory.
std::string defaultTraceLogPath();

// The service object's evaluation, at the start of every OpenService: opens `log` (tag "CD") when
// KIV_OPOS_TRACE switches it on (the first open wins for the life of the library), and then sets
// `verbose` when KIV_OPOS_TRACE_ALL does too. Nothing is ever switched off.
void evaluateServiceObjectTrace(CLogFile& log, std::atomic<bool>& verbose);

// A control's evaluation, in its constructor. `keyword` is the component's in lower case ("on:tonco");
// the upper-case form is the other accepted casing.
struct ControlTraceSettings {
    bool on = false;          // open `path` for appending
    bool unbuffered = false;  // every line reaches the file as it is printed
    bool verbose = false;
    std::string path;  // empty when KIV_OPOS_LOG_FILE does not fit the 300-byte path field
};
ControlTraceSettings evaluateControlTrace(std::string_view keyword);

}  // namespace opos
