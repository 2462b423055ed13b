// The subsystem object: what the whole library shares. The server program makes the one object,
// publishes it through pcomd and gives it the install root as its home directory.
#pragma once

#include <cstdint>

#include "core/chQueryPlatform.h"

class COMD {
public:
    COMD();
    virtual ~COMD() = default;
    COMD(const COMD&) = delete;
    COMD& operator=(const COMD&) = delete;

    // Bit 0 set: no error-log file; bits 2-4: screen dumps of an event's module, object and blocks.
    uint16_t probeOptions = 1;
    // Bit 0: trace lines to the status window; bit 1: the binary trace file.
    uint16_t traceOptions = 0;
    int platformCode;
    // The install root; every file path of the library is formed from it.
    char homeDirectory[256] = {};

    // Sets the home directory (cut to 255 characters).
    void SetHomeDirectory(const char* path);
};

// The one subsystem object, null until the server program made it.
extern COMD* pcomd;
