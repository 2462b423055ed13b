// The Windows error numbers user mode sees for the NT status values a request can fail with at the I/O
// level (a driver's own status words travel inside its buffer and never come here).
#pragma once

#include <array>
#include <cstdint>

#include "platform/base/WinError.h"
#include "platform/nt/NtStatus.h"

namespace nt {

struct StatusErrorRow {
    NTSTATUS status;
    uint32_t error;
};

// Error numbers the platform has no name for.
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorNoSystemResources = 1450;

inline constexpr std::array<StatusErrorRow, 14> kStatusErrors = {{
    {STATUS_UNSUCCESSFUL, plat::ERROR_GEN_FAILURE},
    {STATUS_NOT_IMPLEMENTED, kErrorInvalidFunction},
    {STATUS_INVALID_HANDLE, plat::ERROR_INVALID_HANDLE},
    {STATUS_INVALID_PARAMETER, plat::ERROR_INVALID_PARAMETER},
    {STATUS_INVALID_DEVICE_REQUEST, kErrorInvalidFunction},
    {STATUS_ACCESS_DENIED, plat::ERROR_ACCESS_DENIED},
    {STATUS_BUFFER_TOO_SMALL, plat::ERROR_INSUFFICIENT_BUFFER},
    {STATUS_OBJECT_TYPE_MISMATCH, plat::ERROR_INVALID_HANDLE},
    {STATUS_OBJECT_NAME_INVALID, plat::ERROR_INVALID_NAME},
    {STATUS_OBJECT_NAME_NOT_FOUND, plat::ERROR_FILE_NOT_FOUND},
    {STATUS_OBJECT_NAME_COLLISION, plat::ERROR_ALREADY_EXISTS},
    {STATUS_INSUFFICIENT_RESOURCES, kErrorNoSystemResources},
    {STATUS_CANCELLED, plat::ERROR_OPERATION_ABORTED},
    {STATUS_FILE_CLOSED, plat::ERROR_INVALID_HANDLE},
}};

}  // namespace nt
