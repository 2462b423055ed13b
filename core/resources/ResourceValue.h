// Reading a resource's text as the value of a typed row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/resources/posResources.h"

// The keyword the text names: the text is cut at its first blank or tab, then matched by hash and by
// exact, case-sensitive name. Null when none.
const posKeyword* FindKeyword(std::string_view text, std::span<const posKeyword> keywords);

// An integer: a keyword's value; else "0x"/"0X" and at least one more character: hexadecimal (leading
// hexadecimal digits, the low 32 bits kept); else decimal (blanks, a sign, leading digits, held at the
// int32 limits). No digits read as 0.
int32_t ParseIntegerValue(std::string_view text, std::span<const posKeyword> keywords);

// A boolean: the text's first 49 characters, lower-cased: "1", "on", "true", "yes" give 1, "0", "off",
// "false", "no" give 0; any other text none.
std::optional<int32_t> ParseBooleanValue(std::string_view text);

// A hexadecimal byte: a keyword's value; else a text of exactly two hexadecimal digits; else none.
std::optional<int32_t> ParseHexByteValue(std::string_view text, std::span<const posKeyword> keywords);
