/*
 * Turns resource text into integer, boolean and hexadecimal-byte values. FindKeyword is tried
 * first: it hashes the first blank-delimited word with posKeywordHash and confirms the match by
 * name. Only text that no keyword matches is parsed by the hexadecimal or decimal helpers. For
 * integers, text without digits reads as 0; the other two return an empty optional for anything
 * they don't accept.
 */
#include "core/resources/ResourceValue.h"

#include <algorithm>
#include <array>
#include <limits>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads up to the first non-hexadecimal character. Each shift drops the top four bits, so only the
// last eight digits count: "1FFFFFFFF" becomes 0xFFFFFFFF, which is returned as -1.
int32_t ParseHex(std::string_view digits) {
    uint32_t value = 0;
    for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0) break;
        value = value << 4 | static_cast<uint32_t>(d);
    }
    return static_cast<int32_t>(value);
}

int32_t ParseDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    // The running value is held at 2^31, so it can't overflow. A positive result is then cut to
    // 2147483647, while a negative one may use the full 2^31: "-99999999999" gives -2147483648.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min(value * 10 + (text[i] - '0'), kLimit);
    }
    if (negative) return static_cast<int32_t>(-value);
    return static_cast<int32_t>(std::min(value, kLimit - 1));
}

}  // namespace

const posKeyword* FindKeyword(std::string_view text, std::span<const posKeyword> keywords) {
    if (keywords.empty()) return nullptr;
    // find_first_of gives npos when the text has no blank or tab; min turns that into the whole
    // text.
    std::string_view word = text.substr(0, std::min(text.find_first_of(" \t"), text.size()));
    uint32_t hash = posKeywordHash(word);
    for (const posKeyword& keyword : keywords) {
        if (keyword.hash == hash && keyword.name != nullptr && word == keyword.name) return &keyword;
    }
    return nullptr;
}

int32_t ParseIntegerValue(std::string_view text, std::span<const posKeyword> keywords) {
    if (const posKeyword* keyword = FindKeyword(text, keywords)) return keyword->value;
    // At least one character must follow the prefix; "0x" alone falls through to decimal and reads
    // as 0.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return ParseHex(text.substr(2));
    return ParseDecimal(text);
}

std::optional<int32_t> ParseBooleanValue(std::string_view text) {
    // Only the first 49 characters are compared, and only ASCII A-Z are lowered. A longer text is
    // cut to 49 characters, so it can't equal any of the short words and gives none.
    std::array<char, 49> lower{};
    size_t n = std::min(text.size(), lower.size());
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view word(lower.data(), n);
    for (std::string_view yes : {"1", "on", "true", "yes"}) {
        if (word == yes) return 1;
    }
    for (std::string_view no : {"0", "off", "false", "no"}) {
        if (word == no) return 0;
    }
    return std::nullopt;
}

std::optional<int32_t> ParseHexByteValue(std::string_view text, std::span<const posKeyword> keywords) {
    if (const posKeyword* keyword = FindKeyword(text, keywords)) return keyword->value;
    // The text must be exactly two hexadecimal characters: "7f" gives 127, while "7" and "7fa"
    // give none.
    if (text.size() == 2 && HexDigit(text[0]) >= 0 && HexDigit(text[1]) >= 0) return ParseHex(text);
    return std::nullopt;
}
