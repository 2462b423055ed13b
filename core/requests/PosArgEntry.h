// One argument of a request (get-values, set-values, open, initialise), as the dispatcher builds it
// from an argument entry of the request record. The client's entry is copied, never pointed into: a
// named entry carries its name (bounded by the entry's 32-byte field) and either its integer or its
// text, a positional entry its value word and its text, and an entry the operations must pass over is
// Skipped. No integer of the client ever stands for an address here: a key whose value is a buffer
// uses the entry's own 180-byte text, which flows back into the record after a get-values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

struct PosArgEntry {
    enum class Kind { Named, Positional, Skipped };

    static constexpr size_t kMaxNameChars = 31;  // the 32-byte name field with its terminating zero
    static constexpr size_t kTextBytes = 180;

    Kind kind = Kind::Skipped;
    std::string name;     // Named: 1 to 31 characters; empty otherwise
    bool isText = false;  // Named: the entry is of type 0 (a string in `text`); else an integer
    int32_t number = 0;   // Named integer: its value; Positional: the entry's value word
    std::array<char, kTextBytes> text{};  // the entry's whole text field, zero-terminated or not

    bool named() const { return kind == Kind::Named; }
    bool is(std::string_view key) const { return kind == Kind::Named && name == key; }

    // The text up to its terminating zero, or all 180 bytes when it has none.
    std::string_view textView() const { return {text.data(), strnlen(text.data(), text.size())}; }
    // True when the text ends inside its field.
    bool textTerminated() const { return std::memchr(text.data(), 0, text.size()) != nullptr; }
};
