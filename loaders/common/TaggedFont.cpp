/*
 * Reads a tagged font file into a TaggedFont and cuts its character tables into printer-sized
 * blocks. ParseTaggedFont walks the records in order. It stores each metric, text or vector record
 * in its field and in `records`, and hands each character record to TakeCharacter. TakeCharacter
 * checks the pattern bounds and appends entries through AddEntry to one of four tables, chosen by
 * single- or double-byte code and by thermal or impact pattern. An impact width read before a
 * single-byte character changes how that character's impact pattern is cut, so record order
 * matters. SbcsBlocks and DbcsBlocks then turn a parsed table into one command's bytes per block,
 * each block starting with the caller's header.
 */
#include "loaders/common/TaggedFont.h"

#include <cstdio>

namespace loaders {

namespace {

constexpr size_t kMaxText = 100;
constexpr size_t kMaxRecord = 112;
constexpr size_t kCharHeader = 8;
constexpr size_t kThermalAt = 8, kThermalMax = 72, kImpactAt = 80, kImpactMax = 32;

// Little-endian: p = {0x34, 0x12} gives 0x1234. The caller must supply at least two bytes.
uint16_t U16(std::span<const uint8_t> p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool AddEntry(FontTable& table, std::vector<uint8_t> entry, size_t limit, std::string& error) {
    // The limit is the table's character count (kMaxSbcs or kMaxDbcs). The check comes before the
    // push, so the entry that would make limit + 1 is refused.
    if (table.entries.size() == limit) {
        error = "too many characters";
        return false;
    }
    // The first entry fixes entryLength, and every later entry must be the same size, so all
    // patterns of one table share one length.
    if (!table.entries.empty() && entry.size() != table.entryLength) {
        error = "characters of one table with different pattern lengths";
        return false;
    }
    table.entryLength = entry.size();
    table.entries.push_back(std::move(entry));
    return true;
}

bool TakeCharacter(TaggedFont& font, bool dbcs, std::span<const uint8_t> p, std::string& error) {
    // Bytes 0..7 are the header read below: 2 and 3 hold the code bytes, 4 and 6 the thermal and
    // impact flags, 5 and 7 their lengths. 112 is where the impact data ends, 80 + 32.
    if (p.size() < kCharHeader || p.size() > kMaxRecord) {
        error = "character record of a wrong length";
        return false;
    }
    // Only a flag of exactly 1 counts; a pattern with any other flag is neither checked nor
    // stored.
    const bool thermal = p[4] == 1, impact = p[6] == 1;
    const size_t thermalLength = p[5], impactLength = p[7];
    // The length bytes are checked against the record itself: a thermal length of 20 in a 20-byte
    // record fails, since 8 + 20 > 20.
    if (thermal &&
        (thermalLength == 0 || thermalLength > kThermalMax || kThermalAt + thermalLength > p.size())) {
        error = "thermal pattern outside its record";
        return false;
    }
    // This uses the record's own impact length. The single-byte length derived below from the
    // impact width is not bound by the record, and its missing bytes read as 0.
    if (impact && (impactLength == 0 || impactLength > kImpactMax || kImpactAt + impactLength > p.size())) {
        error = "impact pattern outside its record";
        return false;
    }
    // The pattern of `length` bytes at `at`; past the record's end it reads as 0.
    auto entry = [&](size_t at, size_t length) {
        std::vector<uint8_t> e;
        // Double-byte entries keep both code bytes; single-byte entries keep only byte 3.
        if (dbcs) e.push_back(p[2]);
        e.push_back(p[3]);
        // Example: single-byte, impact width 12, a 90-byte record: the entry takes bytes 80..89,
        // then 14 zeros, to make its 24 pattern bytes.
        for (size_t i = at; i < at + length; ++i) e.push_back(i < p.size() ? p[i] : 0);
        return e;
    };
    // A single-byte impact pattern is two bytes a column: with the impact width known, its length is
    // twice that width, whatever the record's own length says.
    size_t sbcsImpactLength = impactLength;
    if (!dbcs && font.impactWidth != 0) {
        sbcsImpactLength = 2u * font.impactWidth;
        // Width 17 gives 34 > 32 and fails, but only for a record that carries an impact pattern;
        // a thermal-only record passes whatever the width.
        if (impact && sbcsImpactLength > kImpactMax) {
            error = "impact width over 16 for an impact pattern";
            return false;
        }
    }
    const size_t limit = dbcs ? kMaxDbcs : kMaxSbcs;
    // Thermal goes in before impact, so a record that fails on its impact table leaves its thermal
    // entry stored, though the whole parse then returns nothing.
    if (thermal &&
        !AddEntry(dbcs ? font.dbcsThermal : font.sbcsThermal, entry(kThermalAt, thermalLength), limit, error))
        return false;
    if (impact && !AddEntry(dbcs ? font.dbcsImpact : font.sbcsImpact,
                            entry(kImpactAt, dbcs ? impactLength : sbcsImpactLength), limit, error))
        return false;
    return true;
}

}  // namespace

std::optional<TaggedFont> ParseTaggedFont(std::span<const uint8_t> bytes, FontTags tags, std::string& error) {
    TaggedFont font;
    size_t at = 0;
    // Each pass reads one record: a 4-byte header, then `length` payload bytes. `at` always points
    // at the next header, and bytes after the end tag are never read.
    while (at < bytes.size()) {
        char where[48];
        // The offset is that of the record's header and is appended to every error from this
        // record.
        std::snprintf(where, sizeof where, " at offset %zu", at);
        if (bytes.size() - at < 4) {
            error = std::string("truncated record header") + where;
            return std::nullopt;
        }
        const uint16_t tag = U16(bytes.subspan(at)), length = U16(bytes.subspan(at + 2));
        at += 4;
        // The end tag stops the walk without reading its payload; a file without it simply ends
        // after its last record.
        if (tag == 0xFE) break;
        // Written as a subtraction because at <= bytes.size() holds here, so it cannot wrap.
        if (bytes.size() - at < length) {
            error = std::string("truncated record") + where;
            return std::nullopt;
        }
        const auto p = bytes.subspan(at, length);
        at += length;
        auto number = [&](uint16_t& out) {
            if (p.size() != 2) {
                error = std::string("value record of a wrong length") + where;
                return false;
            }
            out = U16(p);
            return true;
        };
        auto text = [&](std::string& out) {
            if (p.size() > kMaxText) {
                error = std::string("text record over 100 bytes") + where;
                return false;
            }
            out.assign(p.begin(), p.end());
            // Cuts the text at its first NUL: a payload "AB\0C" becomes "AB", and one with no NUL
            // stays whole.
            out = out.c_str();
            return true;
        };
        bool ok = true;
        uint16_t value = 0;
        // With P7368, every tag outside this set, the 7352's metric tags included, becomes kind 0
        // and is kept as unknown text. With P7352, only tags with no case below do.
        const bool known7368 =
            tag == 0xEA || tag == 0xEB || tag == 0xEC || tag == 0xED || tag == 0xF5 || tag == 0xF6;
        const uint16_t kind = tags == FontTags::P7368 && !known7368 ? 0 : tag;
        switch (kind) {
            case 0xEA:
                ok = text(font.date);
                break;
            case 0xEB:
                ok = number(value);
                if (ok) font.version = value;
                break;
            case 0xEC:
                ok = number(font.codePage);
                break;
            case 0xED:
                // A vector record must hold exactly a first and a last lead byte; the fourth
                // vector record fails the file.
                if (p.size() != 2 || font.vectors.size() == kMaxVectors) {
                    error = std::string("bad or fourth DBCS vector") + where;
                    return std::nullopt;
                }
                font.vectors.emplace_back(p[0], p[1]);
                break;
            case 0xEF:
                ok = number(font.thermalWidth);
                break;
            case 0xF0:
                ok = number(font.thermalHeight);
                break;
            case 0xF1:
                ok = number(font.impactWidth);
                break;
            case 0xF2:
                ok = number(font.impactHeight);
                break;
            case 0xF3:
                ok = number(font.dbcsSpacing);
                break;
            case 0xF4:
                ok = number(font.sbcsSpacing);
                break;
            case 0xF5:
            case 0xF6:
                // 0xF5 is a double-byte character, 0xF6 a single-byte one.
                if (!TakeCharacter(font, tag == 0xF5, p, error)) {
                    error += where;
                    return std::nullopt;
                }
                break;
            case 0xF7:
                ok = number(value);
                if (ok) font.matrixType = value;
                break;
            // Unknown records still pass the text rule, so one over 100 bytes fails the file.
            default: {
                std::string unknown;
                ok = text(unknown);
                if (ok) font.unknown.push_back(unknown);
            }
        }
        if (!ok) return std::nullopt;
        // Builds the file-order record list. It runs only after the first switch succeeded, so
        // U16(p) below reads a 2-byte payload.
        switch (kind) {
            case 0xF5:
            case 0xF6:
                break;
            case 0xEA:
                // Each date record keeps its own text, even though a later one replaces font.date.
                font.records.push_back({kind, 0, font.date});
                break;
            case 0xED:
                // Stored big-endian, unlike the file: vector {0x81, 0x9F} gives 0x819F.
                font.records.push_back({kind, static_cast<uint16_t>(p[0] << 8 | p[1]), {}});
                break;
            case 0xEB:
            case 0xEC:
            case 0xEF:
            case 0xF0:
            case 0xF1:
            case 0xF2:
            case 0xF3:
            case 0xF4:
            case 0xF7:
                font.records.push_back({kind, U16(p), {}});
                break;
            default:
                // Only kind 0 reaches here, just after its text was pushed to `unknown`.
                font.records.push_back({0, 0, font.unknown.back()});
        }
    }
    // The download erases the printer's fonts before it sends the file's: a file without a character
    // would leave the printer with none.
    if (font.sbcsThermal.entries.empty() && font.sbcsImpact.entries.empty() &&
        font.dbcsThermal.entries.empty() && font.dbcsImpact.entries.empty()) {
        error = "no characters";
        return std::nullopt;
    }
    return font;
}

// Cuts one single-byte table in file order. Each block is the header, first code, last code, then
// the patterns without their codes.
std::vector<FontBlock> SbcsBlocks(const FontTable& table, std::span<const uint8_t> header, size_t limit) {
    std::vector<FontBlock> blocks;
    FontBlock block;
    int lastCode = -1;
    const size_t codesAt = header.size();
    for (size_t i = 0; i < table.entries.size(); ++i) {
        const auto& entry = table.entries[i];
        // entry[0] is the code and the rest is the pattern, as TakeCharacter builds single-byte
        // entries.
        const uint8_t code = entry[0];
        const size_t pattern = entry.size() - 1;
        // A new block when this pattern would pass the limit, or the code does not follow the last one
        // (a block that began with code 0 takes any code next).
        if (!block.bytes.empty() &&
            (block.bytes.size() + pattern > limit || (lastCode > 0 && code != lastCode + 1))) {
            blocks.push_back(std::move(block));
            block = {};
        }
        // An empty block gets the header and the first code twice, as first and, for now, last
        // code.
        if (block.bytes.empty()) {
            block.first = i;
            block.bytes.assign(header.begin(), header.end());
            block.bytes.push_back(code);
            block.bytes.push_back(code);
        }
        // Moves the last-code byte to the code just added.
        block.bytes[codesAt + 1] = code;
        block.bytes.insert(block.bytes.end(), entry.begin() + 1, entry.end());
        lastCode = code;
    }
    if (!block.bytes.empty()) blocks.push_back(std::move(block));
    return blocks;
}

// Cuts one double-byte table the same way: header, a count byte, then whole entries with their two
// code bytes.
std::vector<FontBlock> DbcsBlocks(const FontTable& table, std::span<const uint8_t> header, size_t limit) {
    std::vector<FontBlock> blocks;
    FontBlock block;
    const size_t countAt = header.size();
    for (size_t i = 0; i < table.entries.size(); ++i) {
        const auto& entry = table.entries[i];
        if (!block.bytes.empty() &&
            (block.bytes.size() + entry.size() > limit || block.bytes[countAt] == 0xFF)) {
            blocks.push_back(std::move(block));
            block = {};
        }
        if (block.bytes.empty()) {
            block.first = i;
            block.bytes.assign(header.begin(), header.end());
            // The count starts at 0 and goes up once for each entry added below.
            block.bytes.push_back(0);
        }
        ++block.bytes[countAt];
        block.bytes.insert(block.bytes.end(), entry.begin(), entry.end());
    }
    if (!block.bytes.empty()) blocks.push_back(std::move(block));
    return blocks;
}

}  // namespace loaders
