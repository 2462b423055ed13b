// Globally unique ids of classes, interfaces and type libraries, and their registry text form
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    friend bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;

inline constexpr GUID IID_NULL{};

// The braced, upper-case text form.
std::string guidToString(const GUID& guid);
// Parses the braced form (either case); false for anything else.
bool guidFromString(std::string_view text, GUID& out);

struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const;
};

}  // namespace plat
