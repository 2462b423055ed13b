// The Model 7C's text font file, read and checked whole: lines of at most 199 characters; "*" comment
// lines and empty lines skipped; keyword lines ("width", "height", "space", "codepage", "mode" as a
// prefix, then a decimal number, with a default when there is none; height 9 or 16, any other 9; every
// value within 16 bits); character lines of hexadecimal digit pairs: a two-byte code (00 first for a
// single-byte code) and the dot pattern. A line that is none of these, or odd digits, refuse the file, and
// so does a file with neither a keyword nor a character line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loaders {

struct M7cItem {
    enum class Kind { Width, Height, Space, CodePage, Mode, Character };
    Kind kind;
    int value = 0;               // a keyword's value
    std::vector<uint8_t> bytes;  // a character: its code and pattern
};

struct M7cFontFile {
    std::vector<M7cItem> items;  // in file order
    int characters = 0;
};

inline constexpr size_t kM7cMaxLine = 199;

std::optional<M7cFontFile> ParseM7cFontFile(std::string_view text, std::string& error);

}  // namespace loaders
