// The service object's process-wide trace: one log for every instance in the process, and the verbose
// flag. Verbose lines are formatted only when both are on.
#pragma once

#include <atomic>

#include "opos/common/CLogFile.h"

namespace opos {

CLogFile& soLog();
std::atomic<bool>& soVerboseFlag();
inline bool soVerbose() {
    return soVerboseFlag().load(std::memory_order_relaxed) && soLog().IsOpen();
}

}  // namespace opos

#define SO_TRACE(...) ::opos::soLog().WriteLine(__VA_ARGS__)
#define SO_VERBOSE(...)                                                  \
    do {                                                                 \
        if (::opos::soVerbose()) ::opos::soLog().WriteLine(__VA_ARGS__); \
    } while (0)
