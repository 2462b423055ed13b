// One value of a terminal description's entry (TerminalDescription.h), converted as its row of
// TerminalKeys.h says, and the text helpers the readers of the description's families share: the terminal
// itself (TerminalEntryReader), the cards with their NVRAM and link devices (CardEntryReader, with the
// script words of LinkScriptWords.h), the keyboards (KeyboardEntryReader) and the serial cash drawer
// (SerialDrawerEntryReader); the USB tree's entries are read by sim/usbtree/SimUsbTreeDescription.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sim/kivsim/TerminalKeys.h"

namespace kivsim::termdesc {

inline constexpr std::string_view kBlanks = " \t";

// `s` without the blanks around it.
std::string_view trim(std::string_view s);
// `text` between double quotes, for a message.
std::string quoted(std::string_view text);
// A number, decimal or hexadecimal after "0x", of at most 32 bits.
bool parseNumber(std::string_view text, uint32_t& out);
// A register number: two hexadecimal digits.
bool registerNumber(std::string_view part, uint32_t& out);

// One value converted by its row.
struct EntryValue {
    uint32_t number = 0;
    bool boolean = false;
    std::string text;
    size_t choice = 0;
};

// `text` as a value of `type`: a Number within min-max, a Text or FileName of at most `max` characters, a
// Choice among `choices`. False with `why` ("\"text\" is not a number", ...) when it is not.
bool convert(ValueType type, uint32_t min, uint32_t max, std::span<const std::string_view> choices,
             std::string_view text, EntryValue& out, std::string& why);

// The row of that name, or nothing.
template <class Row, size_t N>
const Row* findRow(const std::array<Row, N>& rows, std::string_view name) {
    for (const Row& row : rows) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

}  // namespace kivsim::termdesc
