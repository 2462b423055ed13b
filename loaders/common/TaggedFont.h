// The tagged font file of the 7352 and the 7368: records {u16 tag, u16 length} (little-endian) and a
// payload, up to the end tag 0xFE or the end of the file. The 7368's file knows only the date, version,
// code page, vector, character and end tags: its other tags (the 7352's metrics too) are unknown text.
// In a character record the first pattern (flag 4, length 5, data 8) is the 7352's thermal and the
// 7368's 24-dot pattern, the second (flag 6, length 7, data 80) the impact and the 16-dot pattern; a
// single-byte impact pattern read after a non-zero impact width is twice that width long. The whole
// file is read and checked before anything goes to the printer: a truncated record, a value or vector record
// of the wrong length, a text over 100 bytes, a character record outside 8..112 bytes or whose patterns pass
// it (thermal at most 72, impact at most 32 bytes), more than 3 vectors, 256 SBCS or 20,000 DBCS characters
// of a kind, characters of one table with different pattern lengths, or no character at all make the file
// bad, with the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace loaders {

struct FontTable {
    // Each entry: SBCS {code, pattern}; DBCS {first, second, pattern}; in file order.
    std::vector<std::vector<uint8_t>> entries;
    size_t entryLength = 0;  // the bytes of every entry
};

// A record of the file other than a character: its tag (0 for one the file's kind does not know), its
// number (a vector's first and last lead byte as high and low byte) or its text.
struct TagRecord {
    uint16_t tag = 0;
    uint16_t value = 0;
    std::string text;
};

struct TaggedFont {
    uint16_t thermalWidth = 0, thermalHeight = 0, impactWidth = 0, impactHeight = 0;
    uint16_t sbcsSpacing = 0, dbcsSpacing = 0;
    std::optional<uint16_t> matrixType;
    uint16_t codePage = 0;
    std::optional<uint16_t> version;
    std::string date;
    std::vector<std::string> unknown;
    std::vector<std::pair<uint8_t, uint8_t>> vectors;
    FontTable sbcsThermal, sbcsImpact, dbcsThermal, dbcsImpact;
    std::vector<TagRecord> records;  // in file order
};

inline constexpr size_t kMaxVectors = 3;
inline constexpr size_t kMaxSbcs = 256;
inline constexpr size_t kMaxDbcs = 20000;

enum class FontTags { P7352, P7368 };

// The file's contents, or nothing with `error` saying why it is bad.
std::optional<TaggedFont> ParseTaggedFont(std::span<const uint8_t> bytes, FontTags tags, std::string& error);

// A character table cut into the blocks of one printer command each: `header` then, for single-byte
// characters, the first and last code and the patterns of consecutive codes; for double-byte ones a
// count byte and the entries. A block never passes `limit` bytes (nor 255 entries).
struct FontBlock {
    size_t first = 0;  // index of the block's first character in the table
    std::vector<uint8_t> bytes;
};
std::vector<FontBlock> SbcsBlocks(const FontTable& table, std::span<const uint8_t> header, size_t limit);
std::vector<FontBlock> DbcsBlocks(const FontTable& table, std::span<const uint8_t> header, size_t limit);

}  // namespace loaders
