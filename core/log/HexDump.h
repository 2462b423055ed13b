// The one hex dump of the library: the error-log file, DumpToScreen, HexDisplay and the trace's window
// lines all show bytes in these rows, so that a dump reads the same wherever it was taken.
//
// A row holds 16 bytes: optionally the offset (4 upper-case hex digits, modulo 0x10000, and ": "),
// then each byte as two upper-case hex digits and a blank with "- " before the ninth, then " | " and
// the character column (a printable byte as itself, any other as "."), then a line end. Below 65,520
// bytes the last row is filled to 16 positions with "-- " and blanks; longer dumps are not filled.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// Largest length whose last row is still filled.
inline constexpr size_t kHexDumpFillLimit = 65'520;

// Calls `emit` with each finished row in turn; nothing for an empty block.
void clHexRows(std::span<const uint8_t> data, bool withOffset,
               const std::function<void(std::string_view)>& emit);

// The header of a titled dump, "\nDATA: \"<title>\"  Size: <size>\n\n"; a null title reads "???".
std::string clHexHeader(const char* title, uint32_t size);

// A whole titled dump as the error-log file holds it: header, rows with offsets, closing line end.
std::string clHexDump(const char* title, std::span<const uint8_t> data);
