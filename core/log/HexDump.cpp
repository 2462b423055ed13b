/*
 * Formats bytes into the library's fixed hex-dump rows. clHexRows builds each row in one reused
 * string and hands it to a callback. clHexHeader builds the title lines, and clHexDump joins the
 * header and the offset rows into one string. Callers that print somewhere else pass their own
 * callback to clHexRows.
 */
#include "core/log/HexDump.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr size_t kRowBytes = 16;
constexpr char kDigits[] = "0123456789ABCDEF";

bool printable(uint8_t byte) {
    return byte >= 0x20 && byte < 0x7F;
}

}  // namespace

void clHexRows(std::span<const uint8_t> data, bool withOffset,
               const std::function<void(std::string_view)>& emit) {
    // Filling is decided once for the whole block, so padding can only appear on a short last row;
    // e.g. 20 bytes give a full first row, then a row of 4 bytes and 12 "-- " positions.
    const bool fill = data.size() < kHexDumpFillLimit;
    std::string line;
    for (size_t start = 0; start < data.size(); start += kRowBytes) {
        const size_t count = std::min(kRowBytes, data.size() - start);
        const size_t positions = fill ? kRowBytes : count;
        line.clear();
        if (withOffset) {
            char offset[8];
            // Masking with 0xFFFF keeps the offset at four digits, so ": " and the terminator
            // still fit the 8-byte buffer.
            std::snprintf(offset, sizeof offset, "%04X: ", static_cast<unsigned>(start & 0xFFFF));
            line += offset;
        }
        for (size_t i = 0; i < positions; ++i) {
            // This check comes before the filler check, so a padded row keeps its separator and
            // has the same width as a full row.
            if (i == 8) line += "- ";
            if (i < count) {
                const uint8_t byte = data[start + i];
                line += kDigits[byte >> 4];
                line += kDigits[byte & 0xF];
                line += ' ';
            } else {
                line += "-- ";
            }
        }
        line += " | ";
        for (size_t i = 0; i < positions; ++i) {
            if (i < count) {
                const uint8_t byte = data[start + i];
                line += printable(byte) ? static_cast<char>(byte) : '.';
            } else {
                line += ' ';
            }
        }
        line += '\n';
        emit(line);
    }
}

std::string clHexHeader(const char* title, uint32_t size) {
    std::string header = "\nDATA: \"";
    header += title ? title : "???";
    header += "\"  Size: ";
    header += std::to_string(size);
    header += "\n\n";
    return header;
}

std::string clHexDump(const char* title, std::span<const uint8_t> data) {
    std::string dump = clHexHeader(title, static_cast<uint32_t>(data.size()));
    clHexRows(data, true, [&dump](std::string_view row) { dump += row; });
    dump += '\n';
    return dump;
}
