#include "opos/cashdrawer/ServiceObjectTrace.h"

namespace opos {

namespace {
// Made when the library loads and closed when it unloads.
CLogFile theLog;
std::atomic<bool> verbose{false};

// The verbose flag starts cleared whenever the library comes into a process.
__attribute__((constructor)) void clearVerboseAtAttach() {
    verbose = false;
}
}  // namespace

CLogFile& soLog() {
    return theLog;
}

std::atomic<bool>& soVerboseFlag() {
    return verbose;
}

}  // namespace opos
