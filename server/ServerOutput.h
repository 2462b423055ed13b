// How the server reports: trace texts (id 42, without their terminating zero) and the boxes around an
// exception the library threw.
#pragma once

#include <string_view>

// One trace text; nothing while tracing is off.
void ServerTrace(std::string_view text);

// A line of `width` asterisks, the text line, and the asterisk line again, through dprintf.
void PrintExceptionBox(int width, const char* text);
