/*
 * Parses the 7352 firmware file as text and turns its S1 and S2 records into printer commands.
 * ParseFirmwareHeader reads the three header lines and reports where the body starts.
 * ParseFirmwareFile73 calls it first, then checks the body line by line and keeps each S1 and S2
 * record as its raw bytes. RecordCommand later builds one printer command from a kept record.
 */
#include "loaders/kivfld73/FirmwareFile73.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace loaders {

namespace {

constexpr size_t kHeaderChars = 19;

// One line without its line end; `ended` says whether it had one. Advances `at`.
std::string_view NextLine(std::string_view text, size_t& at, bool& ended) {
    const size_t newline = text.find('\n', at);
    ended = newline != std::string_view::npos;
    const size_t stop = ended ? newline : text.size();
    std::string_view line = text.substr(at, stop - at);
    // The line end is consumed; a last line without one leaves `at` at the text's end.
    at = ended ? stop + 1 : stop;
    return line;
}

// The value of a hex digit in either case, or -1 for any other character.
int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<FirmwareFile73> ParseFirmwareHeader(std::string_view text, size_t& end, FirmwareFile73* read) {
    FirmwareFile73 file;
    size_t at = 0;
    const char* names[] = {"EcLevel", "BootLevel", "DevType"};
    uint32_t* values[] = {&file.ecLevel, &file.bootLevel, &file.devType};
    bool whole = true;
    // All three lines are consumed even when one is bad, so `end` always lies past the third line,
    // or at the text's end.
    for (int i = 0; i < 3; ++i) {
        bool ended = false;
        std::string_view line = NextLine(text, at, ended);
        char buffer[kHeaderChars + 1] = {};
        // Only the first 19 characters are copied, and the buffer's zero fill ends them for
        // strncmp and sscanf.
        std::memcpy(buffer, line.data(), std::min(line.size(), kHeaderChars));
        char word[kHeaderChars + 1] = {};
        unsigned value = 0;
        // A line that is cut, too long or not the one expected leaves its value missing (0).
        if (!ended || line.size() > kHeaderChars ||
            std::strncmp(buffer, names[i], std::strlen(names[i])) != 0 ||
            std::sscanf(buffer, "%19s %x", word, &value) != 2) {
            whole = false;
            continue;
        }
        *values[i] = value;
    }
    end = at;
    if (read != nullptr) *read = file;
    // A value of 0 counts as missing even when read, so "EcLevel 0" fails the header.
    if (!whole || file.ecLevel == 0 || file.bootLevel == 0 || file.devType == 0 || file.devType > kMaxDevType)
        return std::nullopt;
    return file;
}

std::optional<FirmwareFile73> ParseFirmwareFile73(std::string_view text, std::string& error) {
    size_t at = 0;
    std::optional<FirmwareFile73> file = ParseFirmwareHeader(text, at);
    if (!file) {
        error = "header may be invalid";
        return std::nullopt;
    }
    int lineNumber = 3;
    while (at < text.size()) {
        ++lineNumber;
        bool ended = false;
        std::string_view line = NextLine(text, at, ended);
        auto bad = [&](const char* why) {
            char where[32];
            std::snprintf(where, sizeof where, " on line %d", lineNumber);
            error = std::string(why) + where;
            return std::nullopt;
        };
        if (!ended) return bad("a line without its line end");
        // The length limits are tested before the carriage return is removed, so a CRLF line
        // counts its CR.
        if (line.size() <= 8) return bad("a line of 8 characters or fewer");
        if (line.size() > kMaxFirmwareLine) return bad("a line too long");
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only S1 and S2 records go to the printer: any other line is skipped unread, whatever it holds.
        if (line[0] != 'S' || (line[1] != '1' && line[1] != '2')) continue;
        // After "S" and the type digit, the hex digits must come in pairs: "S1" followed by 7
        // digits fails.
        if ((line.size() - 2) % 2 != 0) return bad("a malformed S-record");
        std::vector<uint8_t> bytes;
        for (size_t i = 2; i < line.size(); i += 2) {
            const int high = Hex(line[i]), low = Hex(line[i + 1]);
            if (high < 0 || low < 0) return bad("a malformed S-record");
            bytes.push_back(static_cast<uint8_t>(high << 4 | low));
        }
        // The count byte counts the bytes after itself: address, data and checksum.
        if (bytes[0] != bytes.size() - 1) return bad("an S-record whose count is wrong");
        unsigned sum = 0;
        for (const uint8_t b : bytes) sum += b;
        // All bytes summed, checksum included, must end in 0xFF. Example: 03 00 00 FC sums to
        // 0xFF.
        if ((sum & 0xFF) != 0xFF) return bad("an S-record whose checksum is wrong");
        const uint8_t type = static_cast<uint8_t>(line[1] - '0');
        const size_t addressBytes = type == 1 ? 2 : 3;
        // An S1 record needs at least 4 bytes (count, 2 address bytes, checksum), an S2 record at
        // least 5.
        if (bytes.size() < 1 + addressBytes + 1) return bad("an S-record too short for its address");
        file->records.push_back({type, std::move(bytes)});
    }
    return file;
}

std::vector<uint8_t> RecordCommand(const FirmwareRecord73& record, uint8_t subtype) {
    // Example: S1 bytes 04 12 34 AA 0B become 01 44 4C 05 00 12 34 AA 0B for subtype 0.
    std::vector<uint8_t> command{0x01, 0x44, static_cast<uint8_t>(subtype == 0 ? 0x4C : 0x4E)};
    // S2 records go as they are, with count and 3-byte address untouched.
    if (record.type == 2) {
        command.insert(command.end(), record.bytes.begin(), record.bytes.end());
        return command;
    }
    command.push_back(static_cast<uint8_t>(record.bytes[0] + 1));
    command.push_back(0x00);
    command.insert(command.end(), record.bytes.begin() + 1, record.bytes.end());
    return command;
}

}  // namespace loaders
