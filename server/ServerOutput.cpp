/*
 * Sends server texts to the trace as ASCII under the system component, and frames exception texts
 * with asterisk lines on debug output.
 */
#include "server/ServerOutput.h"

#include <string>

#include "core/log/DebugPrint.h"
#include "core/log/Trace.h"
#include "core/log/TraceIdNames.h"

void ServerTrace(std::string_view text) {
    clTrace(TRACE_COMPONENT_SYSTEM, TRACE_ID_ASCII, text.data(), text.size());
}

void PrintExceptionBox(int width, const char* text) {
    const std::string stars(static_cast<size_t>(width), '*');
    dprintf("%s\n", stars.c_str());
    // No newline is added; each box text ends with its own.
    dprintf("%s", text);
    dprintf("%s\n", stars.c_str());
}
