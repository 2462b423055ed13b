// What a user-mode caller is told of a request's NT status: 0 for success (informational values
// included), ERROR_IO_PENDING for STATUS_PENDING, ERROR_MORE_DATA for STATUS_BUFFER_OVERFLOW, the error
// of StatusErrorTable.h, and ERROR_GEN_FAILURE for any other failure.
#pragma once

#include <cstdint>

#include "platform/nt/NtTypes.h"

namespace nt {

uint32_t win32Error(NTSTATUS status);

}  // namespace nt
