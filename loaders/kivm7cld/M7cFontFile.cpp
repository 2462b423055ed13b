/*
 * Reads a font file's text into an ordered list of keyword and character items, refusing the whole
 * file on the first bad line with a message naming its line number. ParseM7cFontFile splits the
 * text on '\n', drops a trailing '\r', skips empty and '*' lines, and tries the keyword table
 * before treating a line as hexadecimal pairs. CheckM7cPatterns then walks the items in order,
 * letting each width or height line replace the size in force. It is called here with 0 and 0, so
 * only characters standing after the file's own width and height lines are checked at parse time.
 */
#include "loaders/kivm7cld/M7cFontFile.h"

#include <cstdio>
#include <cstring>

namespace loaders {

namespace {

struct Keyword {
    const char* word;
    M7cItem::Kind kind;
    // The value used when no number can be read after the keyword.
    int fallback;
};

constexpr Keyword kKeywords[] = {
    {"width", M7cItem::Kind::Width, 9}, {"height", M7cItem::Kind::Height, 10},
    {"space", M7cItem::Kind::Space, 3}, {"codepage", M7cItem::Kind::CodePage, 850},
    {"mode", M7cItem::Kind::Mode, 0},
};

// Returns the digit's value from 0 to 15, or -1 for anything that is not a hexadecimal digit.
int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<M7cFontFile> ParseM7cFontFile(std::string_view text, std::string& error) {
    M7cFontFile file;
    int lineNumber = 0;
    size_t at = 0;
    while (at < text.size()) {
        ++lineNumber;
        const size_t newline = text.find('\n', at);
        std::string_view line =
            text.substr(at, newline == std::string_view::npos ? std::string_view::npos : newline - at);
        // A last line without '\n' ends the loop, and a final '\n' adds no empty line after it.
        at = newline == std::string_view::npos ? text.size() : newline + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto bad = [&](const char* why) {
            char where[32];
            std::snprintf(where, sizeof where, " on line %d", lineNumber);
            error = std::string(why) + where;
            return std::nullopt;
        };
        if (line.size() > kM7cMaxLine) return bad("a line over 199 characters");
        if (line.empty() || line[0] == '*') continue;
        const Keyword* keyword = nullptr;
        for (const Keyword& k : kKeywords)
            if (line.substr(0, std::strlen(k.word)) == k.word) keyword = &k;
        if (keyword != nullptr) {
            // The zeroed buffer is one byte longer than the longest line, so the copy always ends
            // in a NUL for sscanf.
            char buffer[kM7cMaxLine + 1] = {};
            std::memcpy(buffer, line.data(), line.size());
            char word[kM7cMaxLine + 1] = {};
            int value = keyword->fallback;
            // "width 12" reads 12; "width" alone or "width x" reads fewer than two fields and
            // takes the fallback 9.
            if (std::sscanf(buffer, "%199s %d", word, &value) != 2) value = keyword->fallback;
            if (value < 0 || value > 0xFFFF) return bad("a keyword value outside 16 bits");
            // Any other height, such as 12, becomes 9.
            if (keyword->kind == M7cItem::Kind::Height && value != 9 && value != 16) value = 9;
            if (keyword->kind == M7cItem::Kind::Mode) value = value != 0 ? 1 : 0;
            file.items.push_back({keyword->kind, value, {}, lineNumber});
            continue;
        }
        // A line that matched no keyword must hold whole hex pairs; "0041F" has five digits and is
        // refused here.
        if (line.size() % 2 != 0) return bad("a character line of odd digits");
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < line.size(); i += 2) {
            const int high = Hex(line[i]), low = Hex(line[i + 1]);
            if (high < 0 || low < 0) return bad("a character line that is not hexadecimal");
            bytes.push_back(static_cast<uint8_t>(high << 4 | low));
        }
        // Three bytes is the least: the two code bytes and at least one pattern byte.
        if (bytes.size() < 3) return bad("a character line without a pattern");
        file.items.push_back({M7cItem::Kind::Character, 0, std::move(bytes), lineNumber});
        ++file.characters;
    }
    if (!CheckM7cPatterns(file, 0, 0, error)) return std::nullopt;
    // The download erases the printer's FEPROM first: a file with nothing to load would only erase it.
    if (file.items.empty()) {
        error = "no keyword or character lines";
        return std::nullopt;
    }
    return file;
}

// A byte holds 8 dots of a column, rounded up: width 12 at height 16 or height 9 takes 12 * 2 = 24
// bytes; at height 8 it takes 12.
size_t M7cPatternBytes(int width, int height) {
    return static_cast<size_t>(width) * static_cast<size_t>((height + 7) / 8);
}

bool CheckM7cPatterns(const M7cFontFile& file, int width, int height, std::string& error) {
    for (const M7cItem& item : file.items) {
        // Width and height lines override the caller's starting values from where they stand
        // onward.
        if (item.kind == M7cItem::Kind::Width) width = item.value;
        if (item.kind == M7cItem::Kind::Height) height = item.value;
        if (item.kind != M7cItem::Kind::Character || width == 0 || height == 0) continue;
        // Parsing ensures at least 3 bytes, so taking off the two code bytes leaves at least 1.
        const size_t pattern = item.bytes.size() - 2;
        const size_t expected = M7cPatternBytes(width, height);
        // A longer pattern goes as written, as the printer's loader has always taken it; only one cut
        // short of the font's size garbles the characters that follow it.
        if (pattern >= expected) continue;
        char why[128];
        std::snprintf(why, sizeof why,
                      "a character of %zu pattern bytes where width %d and height %d take %zu on line %d",
                      pattern, width, height, expected, item.line);
        error = why;
        return false;
    }
    return true;
}

}  // namespace loaders
