// The registry lives below the core and cannot reach its error log; the core gives it a hook, so that a
// store file that is not in order (platform/registry/Registry.h) is logged once as this event:
// 1015 (the registry's error), minor the failing line (0: the file as a whole); data: the file's path,
// then that line or why the file was refused.
#pragma once

#include <cstdint>

inline constexpr uint32_t kEventRegistryStoreFault = 25403;

// Installs the hook for the process; COMD::Init calls it, any later call changes nothing.
void LogRegistryStoreFaults();
