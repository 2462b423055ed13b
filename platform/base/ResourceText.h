// The text of a resource file as the resource manager reads it. We read files ourselves (with the
// client's identity, with bounds, with CR line ends) and hand the resource manager only resource
// lines; the include directives between them are found here, as the resource manager finds them, so
// that we follow them under the same rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// CR LF and a lone CR become LF; the text ends at its first NUL, as it does for the resource manager.
std::string NormaliseResourceText(std::string_view raw);

struct ResourceTextPiece {
    enum class Kind { Lines, Include };
    Kind kind;
    std::string text;  // Lines: resource and comment lines; Include: the file name as written
};

// Splits normalised text into runs of lines and the include directives between them, in order. A
// directive is a line whose first character after blanks and tabs is "#" (never a line continued from
// a value ending in a backslash); `#include "name"` (blanks optional) names a file, every other
// directive is dropped.
std::vector<ResourceTextPiece> SplitResourceText(std::string_view text);
