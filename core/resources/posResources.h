// Typed resource tables: arrays of posResources rows, each naming one setting, its class, its type,
// where its value goes, its default and, for integers, an optional table of symbolic names. The
// library reads its process table through them, and device classes (plug-ins too) pass tables of
// their own (VDEV::LoadResources). LoadResourceTable fills them (ResourceTables.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

// Row types.
inline constexpr int32_t POS_RESOURCE_STRING = 0;
inline constexpr int32_t POS_RESOURCE_INTEGER = 1;
inline constexpr int32_t POS_RESOURCE_BOOLEAN = 2;
inline constexpr int32_t POS_RESOURCE_HEX_BYTE = 3;

// A string value the table load allocated; FreeResourceStrings releases it (and so does the slot's
// own destruction, or the next load into it).
using posResourceText = std::unique_ptr<char[]>;

// One symbolic name of an integer or hexadecimal-byte setting. A lookup compares the hash first.
struct posKeyword {
    const char* name;
    uint32_t hash;
    int32_t value;
};

// The keyword hash: h = 2h + byte over the name's bytes from the first, wrapping at 32 bits.
constexpr uint32_t posKeywordHash(std::string_view name) {
    uint32_t h = 0;
    for (char c : name) h = 2 * h + static_cast<uint8_t>(c);
    return h;
}

// A keyword with its hash computed when the table is built.
constexpr posKeyword MakeKeyword(const char* name, int32_t value) {
    return posKeyword{name, posKeywordHash(name), value};
}

struct posResources {
    const char* name;           // last component of the full resource name
    const char* resourceClass;  // last component of the full resource class
    int32_t type;               // POS_RESOURCE_*
    // Where the value goes: a string row stores into textAddress, the other types into
    // numberAddress. A row whose address is null is skipped.
    posResourceText* textAddress;
    int32_t* numberAddress;
    const char* defaultText;               // string rows; null: no text when not found
    int32_t defaultNumber;                 // other rows
    std::span<const posKeyword> keywords;  // integer and hexadecimal-byte rows

    bool hasAddress() const { return textAddress != nullptr || numberAddress != nullptr; }
};

constexpr posResources posStringResource(const char* name, const char* resourceClass,
                                         posResourceText* address, const char* defaultText) {
    return posResources{name, resourceClass, POS_RESOURCE_STRING, address, nullptr, defaultText, 0, {}};
}

constexpr posResources posIntegerResource(const char* name, const char* resourceClass, int32_t* address,
                                          int32_t defaultNumber, std::span<const posKeyword> keywords = {}) {
    return posResources{name,    resourceClass, POS_RESOURCE_INTEGER, nullptr,
                        address, nullptr,       defaultNumber,        keywords};
}

constexpr posResources posBooleanResource(const char* name, const char* resourceClass, int32_t* address,
                                          int32_t defaultNumber) {
    return posResources{name,    resourceClass, POS_RESOURCE_BOOLEAN, nullptr,
                        address, nullptr,       defaultNumber,        {}};
}

constexpr posResources posHexByteResource(const char* name, const char* resourceClass, int32_t* address,
                                          int32_t defaultNumber, std::span<const posKeyword> keywords = {}) {
    return posResources{name,    resourceClass, POS_RESOURCE_HEX_BYTE, nullptr,
                        address, nullptr,       defaultNumber,         keywords};
}
