// Run-time library: counted strings and registry queries on the platform registry.
#pragma once

#include <cstring>

#include "platform/nt/IoObjects.h"
#include "platform/nt/NtStatus.h"

namespace nt {

// Points `destination` at the zero-terminated `source` (never written through); null gives an empty
// string.
void RtlInitUnicodeString(UNICODE_STRING* destination, const WCHAR* source);
// Frees a string whose buffer the kernel allocated from the pool (RtlQueryRegistryValues).
void RtlFreeUnicodeString(UNICODE_STRING* string);
// <0, 0, >0 like strcmp, on UTF-16 units; caseInsensitive folds ASCII letters.
LONG RtlCompareUnicodeString(const UNICODE_STRING* string1, const UNICODE_STRING* string2,
                             BOOLEAN caseInsensitive);

inline void RtlZeroMemory(void* destination, SIZE_T length) {
    std::memset(destination, 0, length);
}
inline void RtlCopyMemory(void* destination, const void* source, SIZE_T length) {
    std::memcpy(destination, source, length);
}

// ---- registry queries ----
// RelativeTo: only absolute paths ("\Registry\Machine\..."; case is ignored) are known.
inline constexpr ULONG RTL_REGISTRY_ABSOLUTE = 0;
inline constexpr ULONG RTL_QUERY_REGISTRY_REQUIRED = 0x00000004;
inline constexpr ULONG RTL_QUERY_REGISTRY_DIRECT = 0x00000020;

// One row of a query: with RTL_QUERY_REGISTRY_DIRECT (the only form supported; QueryRoutine must be
// null) the value `Name` goes to EntryContext:
// - REG_SZ: a UNICODE_STRING. With a null Buffer the kernel allocates one from the pool (free it with
//   RtlFreeUnicodeString); otherwise the text must fit MaximumLength (with its terminating zero) or the
//   query fails with STATUS_BUFFER_TOO_SMALL. A text longer than a UNICODE_STRING can count fails with
//   STATUS_BUFFER_OVERFLOW.
// - REG_DWORD: a ULONG.
// A missing value: STATUS_OBJECT_NAME_NOT_FOUND with RTL_QUERY_REGISTRY_REQUIRED, else the default
// (DefaultType REG_SZ: DefaultData is a zero-terminated WCHAR text; REG_DWORD: a ULONG) or nothing.
// The table ends with a row whose QueryRoutine and Name are both null.
struct RTL_QUERY_REGISTRY_TABLE {
    void* QueryRoutine;
    ULONG Flags;
    const WCHAR* Name;
    void* EntryContext;
    ULONG DefaultType;
    const void* DefaultData;
    ULONG DefaultLength;
};

// STATUS_OBJECT_NAME_NOT_FOUND when the key cannot be opened.
NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, const WCHAR* path, RTL_QUERY_REGISTRY_TABLE* queryTable,
                                void* context, void* environment);

}  // namespace nt
