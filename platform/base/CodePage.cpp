/*
 * Converts text between the ANSI and OEM single-byte pages, Unicode and UTF-8. Byte-to-Unicode
 * uses the forward tables directly. The reverse and cross tables are all built at compile time
 * from the forward tables, so the static_asserts check them while building. Every string
 * conversion works byte by byte or one UTF-8 sequence at a time and writes '?' for anything the
 * target page lacks.
 */
#include "platform/base/CodePage.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/base/CodePageTables.h"

namespace plat {

namespace {

using Table = std::array<char16_t, 256>;

// Unicode -> byte of one page: the 128 upper-half characters sorted by code point, searched by halves.
// The lower half is ASCII in both pages and needs no table.
struct Reverse {
    // Pairs compare by code point first, so after sorting the entries are ordered by character for
    // lower_bound.
    std::array<std::pair<char16_t, uint8_t>, 128> entries{};
};

constexpr Reverse makeReverse(const Table& forward) {
    Reverse r;
    // Entry i holds upper-half byte 128+i; if two bytes shared a code point, lookup would find the
    // lower one.
    for (int i = 0; i < 128; ++i) r.entries[i] = {forward[128 + i], static_cast<uint8_t>(128 + i)};
    std::sort(r.entries.begin(), r.entries.end());
    return r;
}

constexpr Reverse kAnsiReverse = makeReverse(codepage::kAnsiToUnicode);
constexpr Reverse kOemReverse = makeReverse(codepage::kOemToUnicode);

constexpr int lookup(const Reverse& reverse, char32_t ch) {
    if (ch < 0x80) return static_cast<int>(ch);
    // The reverse tables hold char16_t keys only, so anything larger, including decodeUtf8's bad
    // marker, has no byte.
    if (ch > 0xFFFF) return -1;
    auto key = static_cast<char16_t>(ch);
    auto it = std::lower_bound(reverse.entries.begin(), reverse.entries.end(), key,
                               [](const auto& entry, char16_t k) { return entry.first < k; });
    // lower_bound lands on the next larger character when the key is absent, hence the equality
    // check.
    return (it != reverse.entries.end() && it->first == key) ? it->second : -1;
}

// Byte -> byte between the two pages, '?' where the target lacks the character.
using CrossTable = std::array<uint8_t, 256>;

constexpr CrossTable makeCross(const Table& from, const Reverse& to) {
    CrossTable t{};
    for (int i = 0; i < 256; ++i) {
        // Upper-half example: kAnsiToUnicode[0xFC] is looked up in the OEM reverse table and found
        // at byte 0x81, which the assert below checks.
        int b = lookup(to, from[i]);
        t[i] = static_cast<uint8_t>(b < 0 ? kUnmappableChar : b);
    }
    return t;
}

constexpr CrossTable kAnsiToOem = makeCross(codepage::kAnsiToUnicode, kOemReverse);
constexpr CrossTable kOemToAnsi = makeCross(codepage::kOemToUnicode, kAnsiReverse);

static_assert(codepage::kAnsiToUnicode[0x80] == 0x20AC);
static_assert(codepage::kOemToUnicode[0xB0] == 0x2591);
static_assert(kAnsiToOem[0xFC] == 0x81);  // u with diaeresis
static_assert(kOemToAnsi[0xB0] == '?');   // a shade block has no ANSI byte

void crossInPlace(const CrossTable& table, std::span<char> text) {
    for (char& c : text) c = static_cast<char>(table[static_cast<uint8_t>(c)]);
}

std::string cross(const CrossTable& table, std::string_view in) {
    std::string out(in);
    crossInPlace(table, out);
    return out;
}

std::string toUtf8(const Table& table, std::string_view in) {
    std::string out;
    // Each upper-half byte grows to two or three UTF-8 bytes, so this is a guess; the string grows
    // past it when needed.
    out.reserve(in.size() + in.size() / 2);
    for (char c : in) appendUtf8(out, table[static_cast<uint8_t>(c)]);
    return out;
}

// Decodes one UTF-8 sequence at `pos`; returns the character and moves pos past it, or returns
// 0xFFFFFFFF and moves pos by one byte when the sequence is malformed.
char32_t decodeUtf8(std::string_view s, size_t& pos) {
    // kBad lies beyond U+10FFFF, so lookup turns it into -1 and the caller writes '?'.
    constexpr char32_t kBad = 0xFFFFFFFF;
    auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    uint8_t lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int extra;
    char32_t ch;
    char32_t min;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, ch = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, ch = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, ch = lead & 0x07, min = 0x10000;
    } else {
        ++pos;
        return kBad;
    }
    // Too few bytes follow the lead; for example, "\xC3" alone gives size minus pos equal to 1,
    // which is not more than extra 1.
    if (s.size() - pos <= static_cast<size_t>(extra)) {
        ++pos;
        return kBad;
    }
    for (int i = 1; i <= extra; ++i) {
        uint8_t b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            // Advancing only one byte lets the next byte be decoded afresh. A cut "\xE2\x82" thus
            // gives two '?', one for each byte.
            ++pos;
            return kBad;
        }
        ch = (ch << 6) | (b & 0x3F);
    }
    // min rejects overlong forms: "\xC0\x80" builds 0, which is below 0x80.
    if (ch < min || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) {
        ++pos;
        return kBad;
    }
    pos += extra + 1;
    return ch;
}

std::string fromUtf8(const Reverse& reverse, std::string_view in) {
    std::string out;
    out.reserve(in.size());
    // decodeUtf8 always advances pos by at least one byte, so the loop ends.
    for (size_t pos = 0; pos < in.size();) {
        int b = lookup(reverse, decodeUtf8(in, pos));
        out.push_back(b < 0 ? kUnmappableChar : static_cast<char>(b));
    }
    return out;
}

}  // namespace

char32_t ansiToUnicode(uint8_t byte) {
    return codepage::kAnsiToUnicode[byte];
}
char32_t oemToUnicode(uint8_t byte) {
    return codepage::kOemToUnicode[byte];
}
int unicodeToAnsi(char32_t ch) {
    return lookup(kAnsiReverse, ch);
}
int unicodeToOem(char32_t ch) {
    return lookup(kOemReverse, ch);
}

bool isSupportedCodePage(uint32_t codePage) {
    return codePage == kAnsiCodePage || codePage == kOemCodePage;
}

char32_t codePageToUnicode(uint32_t codePage, uint8_t byte) {
    if (codePage == kAnsiCodePage) return ansiToUnicode(byte);
    if (codePage == kOemCodePage) return oemToUnicode(byte);
    return 0xFFFD;
}

int unicodeToCodePage(uint32_t codePage, char32_t ch) {
    if (codePage == kAnsiCodePage) return unicodeToAnsi(ch);
    if (codePage == kOemCodePage) return unicodeToOem(ch);
    return -1;
}

std::string ansiToOem(std::string_view ansi) {
    return cross(kAnsiToOem, ansi);
}
std::string oemToAnsi(std::string_view oem) {
    return cross(kOemToAnsi, oem);
}
void ansiToOemInPlace(std::span<char> text) {
    crossInPlace(kAnsiToOem, text);
}
void oemToAnsiInPlace(std::span<char> text) {
    crossInPlace(kOemToAnsi, text);
}

std::string ansiToUtf8(std::string_view ansi) {
    return toUtf8(codepage::kAnsiToUnicode, ansi);
}
std::string oemToUtf8(std::string_view oem) {
    return toUtf8(codepage::kOemToUnicode, oem);
}
std::string utf8ToAnsi(std::string_view utf8) {
    return fromUtf8(kAnsiReverse, utf8);
}
std::string utf8ToOem(std::string_view utf8) {
    return fromUtf8(kOemReverse, utf8);
}

void appendUtf8(std::string& out, char32_t ch) {
    // An invalid character is written as U+FFFD, the three bytes EF BF BD.
    if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = 0xFFFD;
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        // For example, U+00FC gives 0xC0|3 = 0xC3, then 0x80|0x3C = 0xBC.
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

}  // namespace plat
