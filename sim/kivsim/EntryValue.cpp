/*
 * Converts the text of one entry into a number, boolean, text, file name or choice index, and
 * supplies the trimming, quoting and hexadecimal helpers the entry readers share. convert picks
 * the rule by the row's type and fills one field of EntryValue, leaving the others as they were; a
 * refusal comes back as a message built with quoted.
 */
#include "sim/kivsim/EntryValue.h"

#include <algorithm>
#include <cctype>

namespace kivsim::termdesc {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes are compared first, so std::equal never reads past b; characters go through unsigned
    // char because std::tolower of a negative char is undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string_view trim(std::string_view s) {
    const size_t first = s.find_first_not_of(kBlanks);
    // An empty or all-blank text gives an empty view; otherwise both ends are cut, e.g. " \tab c "
    // gives "ab c".
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

bool parseNumber(std::string_view text, uint32_t& out) {
    unsigned base = 10;
    // The prefix counts only with at least one character after it, so "0x" alone stays decimal and
    // fails on the 'x'. No sign, blanks or separators are accepted.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        value = value * base + digit;
        // Kept in 64 bits and checked after every digit, so "4294967295" passes while "4294967296"
        // or a longer hex text fails rather than wrapping.
        if (value > 0xFFFFFFFFu) return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

bool registerNumber(std::string_view part, uint32_t& out) {
    return part.size() == 2 &&
           std::all_of(part.begin(), part.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }) &&
           parseNumber("0x" + std::string(part), out);
}

bool convert(ValueType type, uint32_t min, uint32_t max, std::span<const std::string_view> choices,
             std::string_view text, EntryValue& out, std::string& why) {
    switch (type) {
        case ValueType::Number:
            if (!parseNumber(text, out.number)) {
                why = quoted(text) + " is not a number";
                return false;
            }
            // The range is inclusive at both ends.
            if (out.number < min || out.number > max) {
                why = quoted(text) + " is not within " + std::to_string(min) + "-" + std::to_string(max);
                return false;
            }
            return true;
        case ValueType::Boolean:
            // Case does not matter, so "TRUE" and "False" are accepted; anything else, including
            // "1" or "yes", is refused.
            if (equalsIgnoringCase(text, "true") || equalsIgnoringCase(text, "false")) {
                out.boolean = equalsIgnoringCase(text, "true");
                return true;
            }
            why = quoted(text) + " is neither true nor false";
            return false;
        case ValueType::Text:
            // Text ignores min; only printable ASCII from space to tilde is kept, so tabs and
            // bytes above 0x7E are refused.
            if (text.size() > max) {
                why = "longer than " + std::to_string(max) + " characters";
                return false;
            }
            if (std::any_of(text.begin(), text.end(), [](char c) { return c < ' ' || c > '~'; })) {
                why = "holds a character that is not printable";
                return false;
            }
            out.text = std::string(text);
            return true;
        case ValueType::FileName: {
            const bool plain =
                !text.empty() && text.size() <= max && text.front() != '.' &&
                std::all_of(text.begin(), text.end(), [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
                });
            if (!plain) {
                why = quoted(text) + " is not a plain file name of the state directory";
                return false;
            }
            out.text = std::string(text);
            return true;
        }
        case ValueType::Choice:
            for (size_t i = 0; i < choices.size(); ++i) {
                // Matching is exact and case-sensitive, and the index is the position in choices,
                // which callers map to their enums by order.
                if (text == choices[i]) {
                    out.choice = i;
                    return true;
                }
            }
            why = quoted(text) + " is none of";
            for (std::string_view choice : choices) why += " " + std::string(choice);
            return false;
    }
    // Reached only for a type value outside the enumerators handled above.
    return false;
}

}  // namespace kivsim::termdesc
