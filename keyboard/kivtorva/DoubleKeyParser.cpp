/*
 * Turns one profile entry into a double-key pair: ParseDoubleKey splits the text into two tokens,
 * keyNumber reads each one, and CheckDoubleKeyPair checks their range and that they differ, and
 * also checks the neighbour table when the parser was made with adjacent set. Each rejection is
 * written to the shared log before the error code is returned.
 */
#include "keyboard/kivtorva/DoubleKeyParser.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "keyboard/kivtorva/DoubleKeyNeighbours.h"

namespace torva {

namespace {

constexpr size_t kMinText = 3;
constexpr size_t kMaxText = 80;

// The next token of `rest` up to one of `stops`, stops before it skipped; `rest` moves past the token
// and the stop that ended it.
std::string_view token(std::string_view& rest, std::string_view stops) {
    // Leading stops are skipped, so " 75,76" and "75,,76" both read as "75" and "76"; text made
    // only of stops gives an empty token, which keyNumber refuses.
    const size_t begin = rest.find_first_not_of(stops);
    if (begin == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(begin);
    const size_t end = rest.find_first_of(stops);
    const std::string_view found = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return found;
}

// A key number: begins with a digit, read as atoi reads it.
bool keyNumber(std::string_view text, int& out) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    // atoi stops at the first non-digit, so "75x" reads as 75; the leading-digit check keeps the
    // number from being negative.
    out = std::atoi(std::string(text).c_str());
    return out < 256;
}

}  // namespace

int DoubleKeyParser::ParseDoubleKey(std::string_view text, DoubleKeyPair& pair) const {
    pair = {};
    bool valid = false;
    if (text.size() >= kMinText && text.size() <= kMaxText) {
        if (text == "0,0") return 0;
        std::string_view rest = text;
        int first = 0;
        int second = 0;
        // Only two tokens are taken, so anything after the second one, as in "75,76,99", is
        // ignored.
        const std::string_view a = token(rest, " \t,");
        const std::string_view b = token(rest, " ,");
        valid = keyNumber(a, first) && keyNumber(b, second) && CheckDoubleKeyPair(first, second);
        if (valid) pair = {static_cast<uint8_t>(first), static_cast<uint8_t>(second)};
    }
    if (valid) return 0;
    log_.write("Invalid double key 2: ", "%.*s", static_cast<int>(text.size()), text.data());
    return POSERR_KBD_INVALID_DOUBLE_KEY;
}

bool DoubleKeyParser::CheckDoubleKeyPair(int first, int second) const {
    bool valid = first >= kFirstDoubleKey && first <= kLastDoubleKey && second >= kFirstDoubleKey &&
                 second <= kLastDoubleKey && first != second;
    if (valid && adjacent_) {
        const int low = std::min(first, second);
        const int high = std::max(first, second);
        // The row belongs to the lower key, so the order in the text does not matter: "80,75" and
        // "75,80" both look in row 0, {76, 80}, and pass, while "79,80" finds {0, 84} and fails.
        const auto& beside = kDoubleKeyNeighbours[low - kFirstDoubleKey];
        valid = beside[0] == high || beside[1] == high;
    }
    if (!valid) log_.write("Invalid double key 1: ", "[%d,%d]\n", first, second);
    return valid;
}

}  // namespace torva
