#include "core/log/clReadable.h"

#include "core/channel/chServices.h"

// Every reader of a foreign block asks the channel layer's memory test, so the error log, the trace
// and the dumps agree on what can be read.
bool clIsReadable(const void* data, size_t length) {
    return length != 0 && chCheckBuffer(data, static_cast<unsigned long>(length), chAccessRead) == 0;
}

bool clIsReadableString(const char* text) {
    return chCheckBuffer(text, 0, chAccessString) == 0;
}
