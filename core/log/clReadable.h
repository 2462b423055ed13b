// Whether the log and trace functions may read what a caller handed them. A failure site may pass
// anything, even a pointer into an object that is half gone; the log must never fault on it. Blocks
// that fail the test are dropped, strings are replaced by a fixed text.
#pragma once

#include <cstddef>

// True when `length` bytes at `data` can be read. A null address is never readable.
bool clIsReadable(const void* data, size_t length);
// True when `text` is a string that can be read up to its terminating zero.
bool clIsReadableString(const char* text);
