// kivdcs: the kernel-mode driver of the terminal's serial I/O adapter cards. A host loads it into its
// kernel (nt::Kernel::loadDriver with kivdcs::DriverEntry); user mode opens "\\.\KIVDCS" and sends the
// requests of contracts/DcsRequests.h in the 4,104-byte envelope.
#pragma once

#include "platform/nt/Nt.h"

namespace kivdcs {

inline constexpr const char* kDriverName = "\\Driver\\kivdcs";
inline constexpr const char* kUserName = "\\\\.\\KIVDCS";

nt::NTSTATUS DriverEntry(nt::DRIVER_OBJECT* driverObject, const nt::UNICODE_STRING* registryPath);

}  // namespace kivdcs
