// The download programs' command line: the split of both variants, the option parser's messages, the
// name look-up of unknown codes, and the hex rows of their logs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "loaders/common/CodeNames.h"
#include "loaders/common/LoaderLog.h"
#include "loaders/common/LoaderOptions.h"

namespace options_test {

using loaders::OptionVariant;

// Splits with the given variant and returns every argv entry, the first being the "pgmname" the
// splitter puts in place of a program name. When given, ok receives whether the line fit.
std::vector<std::string> Split(const std::string& line, OptionVariant variant, bool* ok = nullptr) {
    loaders::ArgumentVector args;
    const bool fits = loaders::SplitCommandLine(line, variant, args);
    if (ok != nullptr) *ok = fits;
    std::vector<std::string> out;
    for (int i = 0; i < args.argc; ++i) out.emplace_back(args[i]);
    return out;
}

TEST(LoaderOptions, SplitRulesOfBothVariants) {
    struct Case {
        std::string line;
        OptionVariant variant;
        std::vector<std::string> args;
    };
    // Variant A cuts at every single space: a doubled space gives an empty argument, a trailing
    // space an empty last one, and an empty line one empty argument. Variant B skips runs of
    // blanks and keeps no empty argument.
    const std::vector<Case> cases = {
        {"-P 17 -S 1", OptionVariant::A, {"pgmname", "-P", "17", "-S", "1"}},
        {"-P  17", OptionVariant::A, {"pgmname", "-P", "", "17"}},
        {"-P 17 ", OptionVariant::A, {"pgmname", "-P", "17", ""}},
        {"", OptionVariant::A, {"pgmname", ""}},
        {"  -P  17 ", OptionVariant::B, {"pgmname", "-P", "17"}},
        {"", OptionVariant::B, {"pgmname"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Split(c.line, c.variant), c.args) << '"' << c.line << '"';
}

TEST(LoaderOptions, ArgumentsThatDoNotFitAreRefused) {
    // One argument of 100 characters is refused and one of 99 fits. In variant B, nineteen words
    // plus pgmname make 20 entries, which fit, and a twentieth word is refused.
    bool ok = true;
    Split(std::string(100, 'a'), OptionVariant::A, &ok);
    EXPECT_FALSE(ok);
    Split(std::string(99, 'a'), OptionVariant::A, &ok);
    EXPECT_TRUE(ok);
    std::string nineteen, twenty;
    for (int i = 0; i < 19; ++i) nineteen += (i ? " x" : "x");
    twenty = nineteen + " y";
    EXPECT_EQ(Split(nineteen, OptionVariant::B, &ok).size(), 20u);
    EXPECT_TRUE(ok);
    Split(twenty, OptionVariant::B, &ok);
    EXPECT_FALSE(ok);
}

struct Parsed {
    std::string letters;  // each result, '?' included, "(null)" marks an option without its value
    std::string log;
};

// Records each option as its letter then "=value", or "(null)" when the parser gave no argument,
// with a space after each, until Next returns -1.
Parsed Parse(const std::string& line, OptionVariant variant, const char* options) {
    loaders::ArgumentVector args;
    loaders::SplitCommandLine(line, variant, args);
    Parsed parsed;
    loaders::OptionParser parser(args, options, variant, [&](const std::string& l) { parsed.log += l; });
    for (int c; (c = parser.Next()) != -1;) {
        parsed.letters += static_cast<char>(c);
        parsed.letters +=
            parser.optionArgument() != nullptr ? std::string("=") + parser.optionArgument() : "(null)";
        parsed.letters += ' ';
    }
    return parsed;
}

TEST(LoaderOptions, ParserVariants) {
    struct Case {
        std::string line;
        OptionVariant variant;
        std::string letters, log;
    };
    const char* options = "p:P:s:S:f:F:tTqQxX?";
    // In variant A an empty argument ends the scan, "--" ends the options, and an option lacking
    // its value comes back as '?'. In variant B a bare option followed by another comes back as
    // itself with no value, and the next one is read as an option; a bare one at the end still
    // gives '?'.
    const std::vector<Case> cases = {
        {"-P 17 -S1 -Ffont.fnt -Q", OptionVariant::A, "P=17 S=1 F=font.fnt Q(null) ", ""},
        {"-P 17  -S 1", OptionVariant::A, "P=17 ", ""},
        {"-Z", OptionVariant::A, "?(null) ", ": illegal option -- Z\n"},
        {"-P", OptionVariant::A, "?(null) ", ": option requires an argument -- P\n"},
        {"-Z", OptionVariant::B, "?(null) ", "Error: illegal option -- (-Z)\n"},
        {"-P -S 1", OptionVariant::B, "P(null) S=1 ", "Error: option requires an argument -- (-P)\n"},
        {"-P -S 1 -F f", OptionVariant::B, "P(null) S=1 F=f ",
         "Error: option requires an argument -- (-P)\n"},
        {"-S -P", OptionVariant::B, "S(null) ?(null) ",
         "Error: option requires an argument -- (-S)\nError: option requires an argument -- (-P)\n"},
        {"-P  17  -S 1", OptionVariant::B, "P=17 S=1 ", ""},
        {"-qx -- -P 1", OptionVariant::A, "q(null) x(null) ", ""},
    };
    for (const Case& c : cases) {
        const Parsed parsed = Parse(c.line, c.variant, options);
        EXPECT_EQ(parsed.letters, c.letters) << c.line;
        EXPECT_EQ(parsed.log, c.log) << c.line;
    }
}

TEST(LoaderOptions, UnknownCodesPrintAsNumbers) {
    EXPECT_STREQ(loaders::LookupCodeName(loaders::kErrnoNames73, 329), "POSERR_SYS_TIMEOUT");
    // An unnamed code prints in decimal and then as eight hex digits, 4999 being 0x1387.
    EXPECT_STREQ(loaders::LookupCodeName(loaders::kErrnoNames73, 4999), "4999   (0x00001387)");
    EXPECT_STREQ(loaders::LookupCodeName(loaders::kMessageNames73, 0x4214), "POSM_PRN_RAS_STATUS");
}

// The status window's hex rows: "0000: ", "- " before the ninth byte, "-- " and blanks filling the last
// row, " | " before the characters; only with -X, and with the command dump's characters shown as ".".
TEST(LoaderLog, HexRowsAreTheStatusWindows) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 18; ++i) bytes.push_back(static_cast<uint8_t>(0x20 + i));
    // The zero byte shows an unprintable byte turning into '.' in the character column. The 18
    // bytes make one full row and a second row of two bytes padded with "--".
    bytes[1] = 0x00;
    struct Case {
        std::vector<uint8_t> bytes;
        const char* dotted;
        const char* rows;
    };
    const std::vector<Case> cases = {
        {bytes, "",
         "0000: 20 00 22 23 24 25 26 27 - 28 29 2A 2B 2C 2D 2E 2F  |  .\"#$%&'()*+,-./\n"
         "0010: 30 31 -- -- -- -- -- -- - -- -- -- -- -- -- -- --  | 01              \n"},
        {{0x1B, 0x23, 0x25, 0x5C, 0x41},
         "#%\\",
         "0000: 1B 23 25 5C 41 -- -- -- - -- -- -- -- -- -- -- --  | ....A           \n"},
        {{}, "", ""},
    };
    // Each case runs twice on one log: first before SetDebug, where nothing may be written, then
    // with debug on.
    for (const Case& c : cases) {
        loaders::LoaderLog log;
        std::string text;
        log.SetSink([&](const std::string& line) { text += line; });
        log.HexDisplay(c.bytes, c.dotted);
        EXPECT_EQ(text, "") << "not without -X";
        log.SetDebug(true);
        log.HexDisplay(c.bytes, c.dotted);
        EXPECT_EQ(text, c.rows);
    }
}

}  // namespace options_test
