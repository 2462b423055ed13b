// NT status values the kernel services and the drivers return. Severity in the top two bits: 0
// success, 1 informational, 2 warning, 3 error.
#pragma once

#include "platform/nt/NtTypes.h"

namespace nt {

// Turns an unsigned literal into the signed status type, so values with the top bit set become
// negative.
constexpr NTSTATUS ntStatus(uint32_t value) {
    return static_cast<NTSTATUS>(value);
}

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
// Positive, so NT_SUCCESS holds for it; callers must compare for it exactly to tell pending from
// done.
inline constexpr NTSTATUS STATUS_PENDING = 0x00000103;
// Top two bits are 10, a warning: negative, so NT_SUCCESS is false, yet NT_ERROR is false too.
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = ntStatus(0x80000005);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = ntStatus(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = ntStatus(0xC0000002);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = ntStatus(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = ntStatus(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = ntStatus(0xC000000E);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = ntStatus(0xC0000010);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = ntStatus(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = ntStatus(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = ntStatus(0xC0000024);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = ntStatus(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = ntStatus(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = ntStatus(0xC0000035);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = ntStatus(0xC000009A);
inline constexpr NTSTATUS STATUS_CANCELLED = ntStatus(0xC0000120);
inline constexpr NTSTATUS STATUS_FILE_CLOSED = ntStatus(0xC0000128);
inline constexpr NTSTATUS STATUS_DEVICE_CONFIGURATION_ERROR = ntStatus(0xC0000182);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = ntStatus(0xC0000184);

// True for severities 0 and 1, whose top bit is clear.
constexpr bool NT_SUCCESS(NTSTATUS status) {
    return status >= 0;
}
// Only severity 3 counts; for 0xC0000001 the shift gives 3.
constexpr bool NT_ERROR(NTSTATUS status) {
    return (static_cast<uint32_t>(status) >> 30) == 3;
}

}  // namespace nt
