#include "platform/base/ResourceText.h"

namespace {

size_t SkipBlanks(std::string_view text, size_t pos, size_t end) {
    while (pos < end && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    return pos;
}

// The end (the LF, or the text's end) of the line that starts at `pos`. Only a value continues over
// a line end, when the backslashes just before it are odd in number (an even run is escaped
// backslashes); the value starts after the first colon of the line.
size_t LogicalLineEnd(std::string_view text, size_t pos) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) return text.size();
    size_t colon = text.substr(pos, end - pos).find(':');
    if (colon == std::string_view::npos) return end;
    colon += pos;
    for (;;) {
        size_t run = 0;
        while (end - run > colon + 1 && text[end - run - 1] == '\\') ++run;
        if (run % 2 == 0) return end;
        size_t next = text.find('\n', end + 1);
        if (next == std::string_view::npos) return text.size();
        end = next;
    }
}

// The file name of an include directive in [pos, end) (pos at the "#"), or empty.
std::string_view IncludeName(std::string_view text, size_t pos, size_t end) {
    pos = SkipBlanks(text, pos + 1, end);
    constexpr std::string_view kInclude = "include";
    if (text.substr(pos, std::min(kInclude.size(), end - pos)) != kInclude) return {};
    pos = SkipBlanks(text, pos + kInclude.size(), end);
    if (pos >= end || text[pos] != '"') return {};
    size_t close = text.find('"', pos + 1);
    if (close == std::string_view::npos || close >= end) return {};
    return text.substr(pos + 1, close - pos - 1);
}

}  // namespace

std::string NormaliseResourceText(std::string_view raw) {
    raw = raw.substr(0, std::min(raw.find('\0'), raw.size()));
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\r') {
            text += raw[i];
        } else {
            text += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        }
    }
    return text;
}

std::vector<ResourceTextPiece> SplitResourceText(std::string_view text) {
    std::vector<ResourceTextPiece> pieces;
    std::string lines;
    auto flush = [&] {
        if (!lines.empty()) pieces.push_back({ResourceTextPiece::Kind::Lines, std::move(lines)});
        lines.clear();
    };
    size_t pos = 0;
    while (pos < text.size()) {
        size_t first = SkipBlanks(text, pos, text.size());
        if (first < text.size() && text[first] == '#') {
            size_t end = std::min(text.find('\n', first), text.size());
            std::string_view name = IncludeName(text, first, end);
            if (!name.empty()) {
                flush();
                pieces.push_back({ResourceTextPiece::Kind::Include, std::string(name)});
            }
            pos = end + 1;
            continue;
        }
        size_t end = (first < text.size() && text[first] == '!')
                         ? std::min(text.find('\n', first), text.size())
                         : LogicalLineEnd(text, first);
        lines.append(text.substr(pos, end + 1 - pos));  // with its LF, when it has one
        pos = end + 1;
    }
    flush();
    return pieces;
}
