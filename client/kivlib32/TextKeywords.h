// The keywords whose value is the address of a caller's text buffer rather than an int: the subsystem
// keys of handle 0, and a printer's raw status. Each row gives the bytes of the caller's buffer the library
// may read or write, as the server documents them; every other keyword carries a 32-bit int.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kivlib32 {

struct TextKeyword {
    std::string_view name;
    size_t bufferBytes;  // at most the argument entry's 180-byte text field
};

inline constexpr std::array<TextKeyword, 4> kTextKeywords{{
    {"vitalProductData", 24},
    {"subsystemVersion", 16},
    {"pollList", 180},
    {"rawPrintStatus", 8},  // the printer's raw status bytes
}};

// The row of `name` (compared exactly), or null for an int keyword.
inline constexpr const TextKeyword* findTextKeyword(std::string_view name) {
    for (const auto& row : kTextKeywords) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

}  // namespace kivlib32
