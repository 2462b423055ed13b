// What the files of the HID adapter manager (HIDAM.h) share: the module text its error-log events carry,
// and the copy of a text into one of its fixed fields.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace hidam {

inline constexpr char kModule[] = "HIDAM.cpp, syscode, Vesk core library";

// The text cut to the field, always terminated.
inline void copyField(const std::string& text, char* field, size_t fieldSize) {
    const size_t n = std::min(text.size(), fieldSize - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace hidam
