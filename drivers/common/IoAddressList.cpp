/*
 * Turns the "Ioaddr" text into numbered slots. It splits the text on spaces and tabs, reads each
 * token as hexadecimal and checks the value against the three accepted bases. Slots are filled in
 * order until kMaxSlots are taken or the text runs out.
 */
#include "drivers/common/IoAddressList.h"

#include <algorithm>

namespace kivdrv {

namespace {

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

bool acceptedBase(uint32_t value) {
    return value == 0x220 || value == 0x260 || value == 0x2A0;
}

}  // namespace

IoAddressList IoAddressList::parse(std::u16string_view text) {
    IoAddressList list;
    size_t at = 0;
    // Dropped duplicates take no slot, so more than eight tokens can be read before the list is
    // full.
    while (list.count_ < kMaxSlots) {
        while (at < text.size() && isBlank(text[at])) ++at;
        if (at >= text.size()) break;
        const size_t begin = at;
        while (at < text.size() && !isBlank(text[at])) ++at;
        // The token is never empty: it starts at a non-blank character.
        const std::u16string_view token = text.substr(begin, at - begin);

        Slot slot;
        uint32_t value = 0;
        // Bounded: a longer token could only reach an accepted base by wrapping.
        bool good = token.size() <= kMaxTokenLength;
        for (size_t i = 0; good && i < token.size(); ++i) {
            const int digit = hexDigit(token[i]);
            if (digit < 0) {
                good = false;
            } else {
                // For example, "2A0" gives 0x2, then 0x2A, then 0x2A0.
                value = (value << 4) | static_cast<uint32_t>(digit);
            }
        }
        if (good && acceptedBase(value)) {
            const bool repeated = std::any_of(list.slots_.begin(), list.slots_.begin() + list.count_,
                                              [value](const Slot& s) { return !s.bad && s.ioBase == value; });
            // For example, "220 260 220 2A0" gives slot 1 = 0x220, slot 2 = 0x260 and slot 3 =
            // 0x2A0; the second 220 takes no slot.
            if (repeated) continue;  // dropped; the slot number is taken back
            slot.ioBase = value;
        } else {
            // A bad slot still takes its number and keeps ioBase 0.
            slot.bad = true;
        }
        list.slots_[list.count_++] = slot;
    }
    return list;
}

}  // namespace kivdrv
