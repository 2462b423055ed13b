/*
 * Converts GUIDs to and from the 38-character braced text and orders them for use as map keys.
 * Parsing checks the length, the braces and the four dash positions, then reads five hex fields
 * and splits the last two into Data4 bytes.
 */
#include "platform/com/Guid.h"

#include <cstdio>
#include <cstring>

namespace plat {

std::string guidToString(const GUID& g) {
    // 38 characters of text plus the terminating zero.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[at].
bool hexField(std::string_view text, size_t at, size_t digits, uint64_t& value) {
    // At most 12 digits, or 48 bits, are read, so the shifts never overflow a uint64_t.
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int d = hexDigit(text[at + i]);
        if (d < 0) return false;
        value = value << 4 | static_cast<uint64_t>(d);
    }
    return true;
}

}  // namespace

bool guidFromString(std::string_view t, GUID& out) {
    if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' ||
        t[24] != '-')
        return false;
    uint64_t a, b, c, d, e;
    if (!hexField(t, 1, 8, a) || !hexField(t, 10, 4, b) || !hexField(t, 15, 4, c) || !hexField(t, 20, 4, d) ||
        !hexField(t, 25, 12, e))
        return false;
    GUID g;
    g.Data1 = static_cast<uint32_t>(a);
    g.Data2 = static_cast<uint16_t>(b);
    g.Data3 = static_cast<uint16_t>(c);
    // The fourth field has four digits: its high byte goes to Data4[0] and its low byte to
    // Data4[1].
    g.Data4[0] = static_cast<uint8_t>(d >> 8);
    g.Data4[1] = static_cast<uint8_t>(d);
    // The last field holds 48 bits: i = 0 shifts by 40 for the first byte, and i = 5 shifts by 0
    // for the last.
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(e >> (40 - 8 * i));
    out = g;
    return true;
}

bool GuidLess::operator()(const GUID& a, const GUID& b) const {
    // Compares the 16 raw bytes, so Data1 to Data3 are compared in the host's byte order and the
    // result need not follow the text order; it only has to be consistent for ordered containers.
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

}  // namespace plat
