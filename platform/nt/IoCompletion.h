// How an overlapped request's caller learns its outcome (Kernel::deviceIoControl).
#pragma once

#include <functional>

#include "platform/nt/NtTypes.h"

namespace nt {

// Called once with the request's final status and the bytes copied back to the caller's output buffer.
using IoCompletion = std::function<void(NTSTATUS status, ULONG bytesReturned)>;

}  // namespace nt
