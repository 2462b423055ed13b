/*
 * Tests the two single-byte code pages against Unicode: known characters both ways, a round trip
 * of all 256 bytes with ASCII kept as itself, characters each page lacks, ANSI-OEM conversion with
 * '?' where the other page has no byte, and UTF-8 both ways including malformed input. The
 * page-specific helpers such as ansiToUnicode and unicodeToOem are checked to agree with the
 * general codePageToUnicode and unicodeToCodePage calls.
 */
#include "platform/base/CodePage.h"

#include <gtest/gtest.h>

#include <string>

namespace plat {
namespace {

// One expected pairing of a byte in a page with its Unicode character.
struct Known {
    uint32_t page;
    uint8_t byte;
    char32_t ch;
};

// Positions where the pages differ from Latin-1 or from each other, and the edges of each block.
constexpr Known kKnown[] = {
    {kAnsiCodePage, 0x41, U'A'},   {kAnsiCodePage, 0x7F, 0x7F},   {kAnsiCodePage, 0x80, 0x20AC},
    {kAnsiCodePage, 0x81, 0x0081}, {kAnsiCodePage, 0x8D, 0x008D}, {kAnsiCodePage, 0x8F, 0x008F},
    {kAnsiCodePage, 0x90, 0x0090}, {kAnsiCodePage, 0x9D, 0x009D}, {kAnsiCodePage, 0x83, 0x0192},
    {kAnsiCodePage, 0x85, 0x2026}, {kAnsiCodePage, 0x8A, 0x0160}, {kAnsiCodePage, 0x92, 0x2019},
    {kAnsiCodePage, 0x96, 0x2013}, {kAnsiCodePage, 0x99, 0x2122}, {kAnsiCodePage, 0x9F, 0x0178},
    {kAnsiCodePage, 0xA0, 0x00A0}, {kAnsiCodePage, 0xE9, 0x00E9}, {kAnsiCodePage, 0xFF, 0x00FF},
    {kOemCodePage, 0x41, U'A'},    {kOemCodePage, 0x80, 0x00C7},  {kOemCodePage, 0x81, 0x00FC},
    {kOemCodePage, 0x9B, 0x00F8},  {kOemCodePage, 0x9C, 0x00A3},  {kOemCodePage, 0x9D, 0x00D8},
    {kOemCodePage, 0x9E, 0x00D7},  {kOemCodePage, 0x9F, 0x0192},  {kOemCodePage, 0xB0, 0x2591},
    {kOemCodePage, 0xB2, 0x2593},  {kOemCodePage, 0xB3, 0x2502},  {kOemCodePage, 0xC4, 0x2500},
    {kOemCodePage, 0xC5, 0x253C},  {kOemCodePage, 0xCD, 0x2550},  {kOemCodePage, 0xCF, 0x00A4},
    {kOemCodePage, 0xD5, 0x0131},  {kOemCodePage, 0xDB, 0x2588},  {kOemCodePage, 0xE1, 0x00DF},
    {kOemCodePage, 0xEE, 0x00AF},  {kOemCodePage, 0xF0, 0x00AD},  {kOemCodePage, 0xF2, 0x2017},
    {kOemCodePage, 0xFE, 0x25A0},  {kOemCodePage, 0xFF, 0x00A0},
};

TEST(CodePage, KnownCharactersBothWays) {
    for (const Known& k : kKnown) {
        // Names the page and byte in any failure inside the loop.
        SCOPED_TRACE(testing::Message() << "page " << k.page << " byte 0x" << std::hex << int(k.byte));
        EXPECT_EQ(codePageToUnicode(k.page, k.byte), k.ch);
        // The reverse direction is checked too, so each entry is a two-way pairing.
        EXPECT_EQ(unicodeToCodePage(k.page, k.ch), k.byte);
    }
    EXPECT_EQ(ansiToUnicode(0x80), U'\u20AC');
    EXPECT_EQ(oemToUnicode(0x81), U'\u00FC');
    EXPECT_EQ(unicodeToAnsi(U'\u0178'), 0x9F);
    EXPECT_EQ(unicodeToOem(U'\u0131'), 0xD5);
}

TEST(CodePage, EveryByteRoundTripsAndNoTwoBytesShareACharacter) {
    for (uint32_t page : {kAnsiCodePage, kOemCodePage}) {
        for (int b = 0; b < 256; ++b) {
            SCOPED_TRACE(testing::Message() << "page " << page << " byte " << b);
            char32_t ch = codePageToUnicode(page, static_cast<uint8_t>(b));
            // Every byte maps back to itself; with 256 bytes this also means no two bytes give the
            // same character.
            EXPECT_EQ(unicodeToCodePage(page, ch), b);
            if (b < 0x80) {
                // Bytes below 0x80 are ASCII in both pages.
                EXPECT_EQ(ch, static_cast<char32_t>(b));
            }
        }
    }
}

TEST(CodePage, CharactersOutsideThePageHaveNoByte) {
    // Characters only the other page has, characters neither has, a code point past U+10FFFF and
    // an unsupported page number all give -1.
    const std::pair<uint32_t, char32_t> missing[] = {
        {kAnsiCodePage, 0x2591}, {kAnsiCodePage, 0x0131},  {kAnsiCodePage, 0x0100},  {kAnsiCodePage, 0x0080},
        {kAnsiCodePage, 0xFFFD}, {kAnsiCodePage, 0x1F600}, {kOemCodePage, 0x20AC},   {kOemCodePage, 0x0081},
        {kOemCodePage, 0x0152},  {kOemCodePage, 0x2019},   {kOemCodePage, 0x110000}, {12345, U'A'},
    };
    for (auto [page, ch] : missing)
        EXPECT_EQ(unicodeToCodePage(page, ch), -1) << page << " U+" << std::hex << uint32_t(ch);
    // Page 437 is reported unsupported, and its bytes decode to U+FFFD.
    EXPECT_FALSE(isSupportedCodePage(437));
    EXPECT_EQ(codePageToUnicode(437, 'A'), U'\uFFFD');
}

TEST(CodePage, AnsiAndOemConvertCharacterForCharacter) {
    // "Grüße, Déjà vu ½ £5" in both pages.
    const std::string ansi =
        "Gr\xFC\xDF"
        "e, D\xE9j\xE0 vu \xBD \xA3"
        "5";
    const std::string oem =
        "Gr\x81\xE1"
        "e, D\x82j\x85 vu \xAB \x9C"
        "5";
    // Each accented letter changes byte between the pages while ASCII passes unchanged, in both
    // directions.
    EXPECT_EQ(ansiToOem(ansi), oem);
    EXPECT_EQ(oemToAnsi(oem), ansi);

    // The euro and typographic quotes have no OEM byte; box drawing has no ANSI byte.
    EXPECT_EQ(ansiToOem("\x80 \x93x\x94"), "? ?x?");
    EXPECT_EQ(oemToAnsi("\xC9\xCD\xBB|\xB0"), "???|?");

    std::string buffer = ansi;
    // The in-place forms give the same bytes as the copying forms, and going back restores the
    // ANSI text.
    ansiToOemInPlace(buffer);
    EXPECT_EQ(buffer, oem);
    oemToAnsiInPlace(buffer);
    EXPECT_EQ(buffer, ansi);

    // Byte for byte: the target holds the same character, or '?' exactly when it has none.
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const auto toOem = static_cast<uint8_t>(ansiToOem(one)[0]);
        const auto toAnsi = static_cast<uint8_t>(oemToAnsi(one)[0]);
        // A negative result marks a character the OEM page lacks, which is where the conversion
        // must have written '?'.
        if (unicodeToOem(ansiToUnicode(b)) < 0) {
            EXPECT_EQ(toOem, '?') << b;
        } else {
            EXPECT_EQ(oemToUnicode(toOem), ansiToUnicode(b)) << b;
        }
        if (unicodeToAnsi(oemToUnicode(b)) < 0) {
            EXPECT_EQ(toAnsi, '?') << b;
        } else {
            EXPECT_EQ(ansiToUnicode(toAnsi), oemToUnicode(b)) << b;
        }
    }
}

TEST(CodePage, Utf8BothWays) {
    EXPECT_EQ(ansiToUtf8("Gr\xFC\xDF"
                         "e \x80\x9F"),
              "Gr\u00FC\u00DFe \u20AC\u0178");
    EXPECT_EQ(oemToUtf8("\xC9\xCD\xBB \xD5"), "\u2554\u2550\u2557 \u0131");
    EXPECT_EQ(utf8ToAnsi("Gr\u00FC\u00DFe \u20AC\u0178"),
              "Gr\xFC\xDF"
              "e \x80\x9F");
    EXPECT_EQ(utf8ToOem("\u2554\u2550\u2557 \u0131"), "\xC9\xCD\xBB \xD5");

    // Every byte survives ANSI -> UTF-8 -> ANSI and OEM -> UTF-8 -> OEM.
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // All 256 bytes, control range included, survive the trip through UTF-8.
    EXPECT_EQ(utf8ToAnsi(ansiToUtf8(all)), all);
    EXPECT_EQ(utf8ToOem(oemToUtf8(all)), all);

    struct Case {
        const char* utf8;
        const char* ansi;
    };
    // An unmappable but valid character gives one '?', while a malformed sequence gives one '?'
    // per byte, as the overlong, surrogate and out-of-range cases show.
    const Case cases[] = {
        {"\u2591x", "?x"},             // no ANSI byte
        {"\U0001F600x", "?x"},         // beyond the basic plane
        {"\xC3", "?"},                 // cut short at the end
        {"\xC3x", "?x"},               // continuation missing
        {"\x80x", "?x"},               // stray continuation byte
        {"\xC0\xAF", "??"},            // overlong '/'
        {"\xE0\x80\xAF", "???"},       // overlong, three bytes
        {"\xED\xA0\x80", "???"},       // a surrogate
        {"\xF4\x90\x80\x80", "????"},  // beyond U+10FFFF
        {"\xFF\xFE", "??"},            // never in UTF-8
        {"\xE2\x82\xAC\xE2\x82", "\x80??"},
    };
    // The last case shows that a complete euro before a cut-short sequence still converts to 0x80.
    for (const Case& c : cases) EXPECT_EQ(utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
}

}  // namespace
}  // namespace plat
