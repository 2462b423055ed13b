// The Model 7C's text font file, read and checked whole: lines of at most 199 characters; "*" comment
// lines and empty lines skipped; keyword lines ("width", "height", "space", "codepage", "mode" as a
// prefix, then a decimal number, with a default when there is none; height 9 or 16, any other 9; every
// value within 16 bits); character lines of hexadecimal digit pairs: a two-byte code (00 first for a
// single-byte code) and the dot pattern. A line that is none of these, or odd digits, refuse the file, and
// so does a file with neither a keyword nor a character line.
//
// The printer cuts a character set into characters by the size of its font 2, so no pattern may be
// shorter than the width and height in force for it take: `width` columns of `height` dots, a byte for
// each 8 dots of a column (two bytes a column of 9 or 16). The file's own width and height lines hold
// from where they stand; before them the printer's, known once its MCT is read: such characters are
// checked then, before the FEPROM is erased. A character cut short refuses the file; a longer one is
// sent as written.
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
    int line = 0;                // where it stands in the file
};

struct M7cFontFile {
    std::vector<M7cItem> items;  // in file order
    int characters = 0;
};

inline constexpr size_t kM7cMaxLine = 199;

std::optional<M7cFontFile> ParseM7cFontFile(std::string_view text, std::string& error);

// The pattern bytes a character of `width` columns and `height` dots takes.
size_t M7cPatternBytes(int width, int height);

// Whether no character's pattern is shorter than the width and height in force for it take, starting from the
// printer's `width` and `height` (0: not known, and the characters they would decide are not checked);
// else `error` says which does not.
bool CheckM7cPatterns(const M7cFontFile& file, int width, int height, std::string& error);

}  // namespace loaders
