// kivnvram: the kernel-mode driver of the terminal's non-volatile RAM, on the adapter cards and the
// system board. A host loads it into its kernel (nt::Kernel::loadDriver with kivnvram::DriverEntry);
// user mode opens "\\.\KIVNVRAM" and sends the requests of NvrCodes.h in the 4,104-byte envelope.
#pragma once

#include "platform/nt/Nt.h"

namespace kivnvram {

inline constexpr const char* kDriverName = "\\Driver\\kivnvram";
inline constexpr const char* kUserName = "\\\\.\\KIVNVRAM";

nt::NTSTATUS DriverEntry(nt::DRIVER_OBJECT* driverObject, const nt::UNICODE_STRING* registryPath);

}  // namespace kivnvram
