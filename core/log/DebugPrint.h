// The print functions every part of the library uses. aprintf always shows its text, dprintf only while
// debug output is on, tprintf records it in the trace. What is shown goes to the status window (when
// there is one) and to the debug file (while it is open). Formats are bounded; a formatted text is
// never used as a format again.
#pragma once

#include <cstdint>

// Formats at most 511 characters and shows them.
void aprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// As aprintf, only while debug output is on.
void dprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats at most 4,195 characters and records them as a text trace (id 42); nothing is shown.
void tprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The debug file the next ToggleDebug that turns debug output on opens (at most 99 characters; empty:
// debug output goes to the window only).
void DebugFile(const char* path);
// Debug output on -> off (the debug file is closed) or off -> on (the debug file is opened for
// appending, when a path is set; a file that cannot be opened leaves the window only).
void ToggleDebug();
// Whether debug output is on.
bool clDebugOutputOn();
// Whether the debug file is open, so that what is shown is also written there.
bool clDebugFileOpen();

// The bytes as hex rows with offsets, through dprintf.
void HexDisplay(const void* data, uint32_t length);
// A titled hex dump through dprintf: nothing for length 0 or unreadable data; a title that cannot be read
// reads "???".
void DumpToScreen(const char* title, const void* data, uint32_t length);
