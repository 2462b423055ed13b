/*
 * Reads the two hex numbers of an interface string in place, finding "page" first so that the
 * order of the numbers can be told from where it sits; the caller's string is changed by the read.
 */
#include "kivusb/InterfaceUsage.h"

#include <strings.h>
#include <cctype>
#include <cstring>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;  // any other character still takes its place
}

}  // namespace

void ParseInterfaceUsage(char* text, int& usagePage, int& usage) {
    const size_t length = std::strlen(text);
    size_t page = length;
    for (size_t i = 0; i + 4 <= length; ++i) {
        if (strncasecmp(text + i, "page", 4) == 0) {
            page = i;
            break;
        }
    }
    bool pageFirst = false;
    int numbers[2];
    int read = 0;
    for (int which = 0; which < 2; ++which) {
        // Each "=" found is blanked, so the second pass finds the next one.
        char* equals = std::strchr(text, '=');
        if (!equals) break;
        *equals = ' ';
        // Without "page", page equals the length and is never before an "=", so the first number
        // goes to usage. Example: "Usage=A002 Page=FF45" has "page" at 11 and "=" at 5, so A002 is
        // the usage.
        if (which == 0) pageFirst = page < static_cast<size_t>(equals - text);
        const char* at = equals;
        while (*at == ' ') ++at;
        if (*at == '\0') break;
        // Four places, always: past the string's end a place counts 0 ("A0" reads 0xA000).
        int value = 0;
        bool ended = false;
        for (int digit = 0; digit < 4; ++digit) {
            ended = ended || at[digit] == '\0';
            value = value << 4 | (ended ? 0 : hexValue(at[digit]));
        }
        numbers[read++] = value;
    }
    if (read >= 1) (pageFirst ? usagePage : usage) = numbers[0];
    if (read >= 2) (pageFirst ? usage : usagePage) = numbers[1];
}
