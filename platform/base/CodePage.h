// The two code pages the system's texts are in. Applications, the registry and window texts hold the
// ANSI code page, Windows-1252; devices, their fonts and the console were given the OEM code page 850
// (DOS Latin-1). A terminal today shows UTF-8, so texts meant for one are converted at the edge.
//
// Both pages are single-byte and ASCII-compatible. Every byte of either page stands for one character
// (the five positions Windows-1252 leaves undefined stand for the C1 controls of the same number), so
// byte -> Unicode never fails; the other way a character either has a byte or has none.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace plat {

inline constexpr uint32_t kAnsiCodePage = 1252;
inline constexpr uint32_t kOemCodePage = 850;

// The byte written in place of a character the target page cannot hold.
inline constexpr char kUnmappableChar = '?';

// Byte -> Unicode.
char32_t ansiToUnicode(uint8_t byte);
char32_t oemToUnicode(uint8_t byte);

// Unicode -> byte: the byte, or -1 when the code page has no byte for the character.
int unicodeToAnsi(char32_t ch);
int unicodeToOem(char32_t ch);

// The same for a code page given by number: kAnsiCodePage or kOemCodePage. Any other number converts
// nothing: toUnicode gives U+FFFD and fromUnicode -1.
bool isSupportedCodePage(uint32_t codePage);
char32_t codePageToUnicode(uint32_t codePage, uint8_t byte);
int unicodeToCodePage(uint32_t codePage, char32_t ch);

// Byte strings from one page to the other, byte for byte; a character the target page lacks becomes '?'.
std::string ansiToOem(std::string_view ansi);
std::string oemToAnsi(std::string_view oem);
// In place, for fixed buffers (same length in and out).
void ansiToOemInPlace(std::span<char> text);
void oemToAnsiInPlace(std::span<char> text);

// Text for and from a UTF-8 terminal. Decoding takes well-formed UTF-8 only: each byte of a malformed
// sequence (overlong forms, surrogates, beyond U+10FFFF, cut short) becomes one '?', as does every
// character the page lacks.
std::string ansiToUtf8(std::string_view ansi);
std::string utf8ToAnsi(std::string_view utf8);
std::string oemToUtf8(std::string_view oem);
std::string utf8ToOem(std::string_view utf8);

// Appends the UTF-8 form of one character (U+FFFD for one that is not a Unicode scalar value).
void appendUtf8(std::string& out, char32_t ch);

}  // namespace plat
