// Run-time library: counted strings and registry queries on the platform registry.
#include "platform/nt/Rtl.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/nt/KernelState.h"
#include "platform/registry/Registry.h"

namespace nt {

namespace {

// Absolute kernel paths must begin with this prefix, compared without regard to ASCII case. The
// rest is opened under HKEY_LOCAL_MACHINE, so "\Registry\Machine\Software\TEST" opens
// "Software\TEST".
constexpr std::string_view kMachineRoot = "\\REGISTRY\\MACHINE\\";
// The largest byte count a USHORT Length or MaximumLength carries here. It is even, so it always
// counts whole WCHARs: 0xFFFE / 2 = 32767 units.
constexpr size_t kMaxCountedBytes = 0xFFFE;

// ASCII-only case-insensitive equality. Only a–z are folded, bytes outside that range compare as
// they are, and strings of different lengths never match.
bool sameFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// Names of the registry are narrow; the kernel's are UTF-16. Only ASCII crosses; false otherwise.
bool narrow(const WCHAR* text, std::string& out) {
    out.clear();
    // A null name fails like a non-ASCII one, so each caller turns both into
    // STATUS_OBJECT_NAME_INVALID.
    if (text == nullptr) return false;
    for (const WCHAR* p = text; *p != 0; ++p) {
        // Any unit above 0x7F, surrogates included, rejects the whole name rather than truncating
        // it to a byte.
        if (*p > 0x7F) return false;
        out.push_back(static_cast<char>(*p));
    }
    return true;
}

// Registry text is taken byte for byte (the system's ANSI code page below 0x80 is ASCII, which is
// what the drivers read).
std::u16string widen(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    // The byte goes through unsigned char, so 0x80–0xFF become U+0080–U+00FF instead of
    // sign-extending.
    for (char c : text) out.push_back(static_cast<WCHAR>(static_cast<unsigned char>(c)));
    return out;
}

// Writes the text and a terminating zero into target. With a null Buffer it allocates exactly
// bytes + 2 from the pool (tag "RtlS"), which RtlFreeUnicodeString releases; a caller's buffer is
// only checked against MaximumLength. For example, "220 2a0" is 7 units, so Length is 14 and 16
// bytes are needed; a 4-WCHAR buffer (8 bytes) gets STATUS_BUFFER_TOO_SMALL.
NTSTATUS storeString(const std::u16string& text, UNICODE_STRING* target) {
    const size_t bytes = text.size() * sizeof(WCHAR);
    // Checked before anything is allocated or written. The limit includes the zero, so the longest
    // storable text is 32766 units.
    if (bytes + sizeof(WCHAR) > kMaxCountedBytes) return STATUS_BUFFER_OVERFLOW;
    if (target->Buffer == nullptr) {
        void* block = detail::currentKernel().pool().allocate(bytes + sizeof(WCHAR), poolTag("RtlS"), false);
        if (block == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
        target->Buffer = static_cast<WCHAR*>(block);
        target->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    } else if (bytes + sizeof(WCHAR) > target->MaximumLength) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::copy(text.begin(), text.end(), target->Buffer);
    // The terminator lies past Length, which never counts it.
    target->Buffer[text.size()] = 0;
    target->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

// Runs only for a missing value that is not required. With no DefaultData the target is left
// untouched and the row still succeeds; default types other than REG_SZ and REG_DWORD are accepted
// and ignored.
NTSTATUS storeDefault(const RTL_QUERY_REGISTRY_TABLE& row) {
    if (row.DefaultData == nullptr) return STATUS_SUCCESS;
    switch (row.DefaultType) {
        case REG_SZ: {
            const auto* text = static_cast<const WCHAR*>(row.DefaultData);
            // A nonzero DefaultLength is in bytes and is halved into units; zero means DefaultData
            // is zero-terminated. Trailing zeros counted by a length are stripped, so Length never
            // includes them.
            std::u16string value = row.DefaultLength != 0
                                       ? std::u16string(text, row.DefaultLength / sizeof(WCHAR))
                                       : std::u16string(text);
            while (!value.empty() && value.back() == 0) value.pop_back();
            return storeString(value, static_cast<UNICODE_STRING*>(row.EntryContext));
        }
        case REG_DWORD:
            *static_cast<ULONG*>(row.EntryContext) = *static_cast<const ULONG*>(row.DefaultData);
            return STATUS_SUCCESS;
        default:
            return STATUS_SUCCESS;
    }
}

// Handles one direct row. The value is queried twice, first with no buffer to learn its type and
// size, then into a vector of that size; the text or DWORD is then stored through EntryContext.
NTSTATUS queryRow(plat::Handle key, const RTL_QUERY_REGISTRY_TABLE& row) {
    // Callback rows and rows without RTL_QUERY_REGISTRY_DIRECT are refused, so no routine is ever
    // called and no null target is written.
    if (row.QueryRoutine != nullptr || (row.Flags & RTL_QUERY_REGISTRY_DIRECT) == 0 || row.Name == nullptr ||
        row.EntryContext == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    std::string name;
    if (!narrow(row.Name, name)) return STATUS_OBJECT_NAME_INVALID;
    uint32_t type = 0;
    uint32_t size = 0;
    // The size probe: null data with size 0 asks only for the type and the bytes needed.
    uint32_t error = plat::regQueryValue(key, name, &type, nullptr, size);
    // Only a missing value falls back to the default; any other registry error fails the row.
    if (error == plat::ERROR_FILE_NOT_FOUND) {
        if ((row.Flags & RTL_QUERY_REGISTRY_REQUIRED) != 0) return STATUS_OBJECT_NAME_NOT_FOUND;
        return storeDefault(row);
    }
    if (error != 0) return STATUS_UNSUCCESSFUL;
    std::vector<uint8_t> data(size);
    error = plat::regQueryValue(key, name, &type, data.data(), size);
    if (error != 0) return STATUS_UNSUCCESSFUL;
    // Shrinks to the size the second call reports, which may be smaller than the probe's.
    data.resize(size);
    // REG_EXPAND_SZ is taken as plain text; nothing is expanded.
    const bool isText = type == plat::REG_SZ || type == plat::REG_EXPAND_SZ;
    // The row's type says what EntryContext points at; a value of another kind is not forced into it.
    if (row.DefaultType != REG_NONE && (row.DefaultType == REG_SZ) != isText)
        return STATUS_OBJECT_TYPE_MISMATCH;
    if (isText) {
        std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
        // The stored bytes include the value's terminator, so the text is cut at the first zero;
        // with no zero, npos keeps it whole.
        text = text.substr(0, text.find('\0'));
        return storeString(widen(text), static_cast<UNICODE_STRING*>(row.EntryContext));
    }
    // A DWORD must be exactly four bytes; any other kind or size ends in a type mismatch. With
    // DefaultType REG_NONE the row's kind was not checked above, so a DWORD still lands in a
    // ULONG.
    if (type == plat::REG_DWORD && data.size() == sizeof(ULONG)) {
        ULONG value = 0;
        std::memcpy(&value, data.data(), sizeof value);
        *static_cast<ULONG*>(row.EntryContext) = value;
        return STATUS_SUCCESS;
    }
    return STATUS_OBJECT_TYPE_MISMATCH;
}

}  // namespace

// Counts units up to the terminator, but at most 32766, so Length stays at or below 65532 and
// MaximumLength at or below 65534.
void RtlInitUnicodeString(UNICODE_STRING* destination, const WCHAR* source) {
    size_t length = 0;
    if (source != nullptr) {
        while (source[length] != 0 && (length + 1) * sizeof(WCHAR) < kMaxCountedBytes) ++length;
    }
    // The source is aliased, not copied, so the string is valid only as long as source is.
    destination->Buffer = const_cast<WCHAR*>(source);
    destination->Length = static_cast<USHORT>(length * sizeof(WCHAR));
    // MaximumLength counts the terminator; a null source leaves all three fields zero or null.
    destination->MaximumLength = source != nullptr ? static_cast<USHORT>((length + 1) * sizeof(WCHAR)) : 0;
}

// For pool buffers only. The fields are reset afterwards, so a second call, or a call on a string
// whose Buffer stayed null, does nothing.
void RtlFreeUnicodeString(UNICODE_STRING* string) {
    if (string->Buffer != nullptr) detail::currentKernel().pool().free(string->Buffer);
    string->Buffer = nullptr;
    string->Length = 0;
    string->MaximumLength = 0;
}

// Compares the common prefix unit by unit; when one string is a prefix of the other, the shorter
// sorts first. Only a–z are folded to upper case, so "abc" against "ABD" with caseInsensitive
// gives -1.
LONG RtlCompareUnicodeString(const UNICODE_STRING* string1, const UNICODE_STRING* string2,
                             BOOLEAN caseInsensitive) {
    const size_t n1 = string1->Length / sizeof(WCHAR);
    const size_t n2 = string2->Length / sizeof(WCHAR);
    auto fold = [caseInsensitive](WCHAR c) {
        return caseInsensitive && c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - u'a' + u'A') : c;
    };
    for (size_t i = 0; i < n1 && i < n2; ++i) {
        const WCHAR a = fold(string1->Buffer[i]);
        const WCHAR b = fold(string2->Buffer[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    return n1 == n2 ? 0 : (n1 < n2 ? -1 : 1);
}

NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, const WCHAR* path, RTL_QUERY_REGISTRY_TABLE* queryTable,
                                void* /*context*/, void* /*environment*/) {
    // Only absolute paths are served; context and environment go unused, since direct rows call no
    // routine.
    if (relativeTo != RTL_REGISTRY_ABSOLUTE || queryTable == nullptr) return STATUS_INVALID_PARAMETER;
    std::string full;
    if (!narrow(path, full)) return STATUS_OBJECT_NAME_INVALID;
    if (full.size() < kMachineRoot.size() ||
        !sameFolded(std::string_view(full).substr(0, kMachineRoot.size()), kMachineRoot)) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    plat::Handle key = 0;
    if (plat::regOpenKey(plat::HKEY_LOCAL_MACHINE, std::string_view(full).substr(kMachineRoot.size()), key) !=
        0) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    NTSTATUS status = STATUS_SUCCESS;
    // Stops at the row whose QueryRoutine and Name are both null. A row with only a QueryRoutine
    // is still visited and rejected by queryRow.
    for (RTL_QUERY_REGISTRY_TABLE* row = queryTable; row->QueryRoutine != nullptr || row->Name != nullptr;
         ++row) {
        status = queryRow(key, *row);
        // The first failing row ends the walk. Earlier rows keep their stored values, and any pool
        // strings they got remain the caller's to free.
        if (!NT_SUCCESS(status)) break;
    }
    // Reached on every path once the open succeeded, so the key is closed whatever the rows
    // returned.
    plat::regCloseKey(key);
    return status;
}

}  // namespace nt
