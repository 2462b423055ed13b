/*
 * Connects the registry's store-fault hook to the error log, so that each fault the registry
 * reports becomes one event carrying the file's path and the offending text.
 */
#include "core/log/RegistryFaultLog.h"

#include <algorithm>
#include <string>

#include "core/log/ErrorLog.h"
#include "platform/base/WinError.h"
#include "platform/registry/Registry.h"

namespace {

constexpr char kModule[] = "RegistryFaultLog.cpp, syscode, Vesk core library";
// Both blocks are cut to this length, so long paths or lines always fit the 16-bit block lengths.
constexpr size_t kMaxBlock = 260;

void LogFault(const plat::RegStoreFault& fault) {
    const std::string path = fault.path.string();
    clErrorLog(kEventRegistryStoreFault, plat::ERROR_REGISTRY_CORRUPT, fault.line, kModule, nullptr, 0,
               path.data(), static_cast<uint16_t>(std::min(path.size(), kMaxBlock)), fault.text.data(),
               static_cast<uint16_t>(std::min(fault.text.size(), kMaxBlock)));
}

}  // namespace

void LogRegistryStoreFaults() {
    plat::regSetStoreFaultHook(LogFault);
}
