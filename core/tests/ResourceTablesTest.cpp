/*
 * Tests how resource settings fill tables of typed rows. A resource file or text is loaded into a
 * ResourceDatabase, and LoadResourceTable then looks up each row by its name and class under an
 * instance and class prefix. It writes the parsed value through the row's address, falling back to
 * the row's default when no setting matches. FreeResourceStrings later releases the texts the
 * table filled in, so the order of calls is database, then table, then free. The file also checks
 * the process table reader's defaults and the keyword hash and lookup behind integer values.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "core/resources/ProcessResourceTable.h"
#include "core/resources/ResourceTables.h"
#include "core/resources/ResourceValue.h"
#include "core/tests/ResourceScratch.h"

namespace {

// Keywords for the integer rows: a value equal to one of these names reads as its number, so
// "SLOT_7" gives 7.
constexpr posKeyword kSlots[] = {MakeKeyword("SLOT_3", 3), MakeKeyword("SLOT_4", 4),
                                 MakeKeyword("SLOT_7", 7)};
// Keywords for the hex-byte rows: "BYTE_FF" reads as 0xFF.
constexpr posKeyword kBytes[] = {MakeKeyword("BYTE_FF", 0xFF)};

// Every setting of one table, read from one resource file with CR LF line ends under the names an
// initialise uses ("app.KIVPROC", class "app.PosProcess").
TEST(ResourceTables, ValuesOfEveryTypeFromACrLfFile) {
    // "continued" ends in a backslash, so the following line "two" joins its value. "tight"
    // appears both as app.KIVPROC.tight and as *tight, which checks that a full binding beats a
    // loose one.
    const std::string lines[] = {
        "! settings of the test application",
        "app.KIVPROC.slotKeyword: SLOT_7",
        "app.KIVPROC.slotDecimal: 7",
        "app.KIVPROC.slotHex: 0x7",
        "app.KIVPROC.slotUnknown: SLOT_9",
        "app.KIVPROC.slotComment: SLOT_3 ! after a blank",
        "app.KIVPROC.slotTab: SLOT_4\twith a tab",
        "app.KIVPROC.hexOnly: 0x",
        "app.KIVPROC.negative: -1",
        "app.KIVPROC.flagYes: Yes",
        "app.KIVPROC.flagOff: OFF",
        "app.KIVPROC.flagEnabled: Enabled",
        "app.KIVPROC.byte4A: 4A",
        "app.KIVPROC.byteOne: 4",
        "app.KIVPROC.byteFour: 1234",
        "app.KIVPROC.byteKeyword: BYTE_FF",
        "app.KIVPROC.text: hello world",
        "app.KIVPROC.continued: one\\",
        "two",
        "*PosProcess.ClassLine: 12",
        "*wildcard: 13",
        "app.?.single: 14",
        "app.KIVPROC.tight: 1",
        "*tight: 2",
    };
    std::string file;
    // Every line gets CR LF, so the parser must drop the CR; the backslash of "continued" then
    // stands right before CR LF.
    for (const std::string& line : lines) file += line + "\r\n";
    ResourceScratch scratch;
    const std::string path = scratch.write("app.res", file);

    // type chooses the row constructor below; defaultNumber serves the integer, boolean and
    // hex-byte rows, while string rows always default to "the default".
    struct Case {
        const char* name;
        int32_t type;
        int32_t defaultNumber;
        std::variant<int32_t, const char*> expected;  // a number, or a text (null: no text)
    };
    // Some values still fall back to the default: "Enabled" is not read as a boolean and keeps 9.
    // A hex byte needs exactly two digits, so "4A" gives 0x4A but "4" and "1234" keep 0x11.
    // slotUnknown is present but has no keyword or digits, so it reads 0 rather than 5.
    const Case cases[] = {
        {"slotKeyword", POS_RESOURCE_INTEGER, 5, 7},
        {"slotDecimal", POS_RESOURCE_INTEGER, 5, 7},
        {"slotHex", POS_RESOURCE_INTEGER, 5, 7},
        {"slotUnknown", POS_RESOURCE_INTEGER, 5, 0},  // no keyword, no leading digits
        {"slotComment", POS_RESOURCE_INTEGER, 5, 3},
        {"slotTab", POS_RESOURCE_INTEGER, 5, 4},
        {"hexOnly", POS_RESOURCE_INTEGER, 5, 0},  // "0x" alone reads as decimal
        {"negative", POS_RESOURCE_INTEGER, 5, -1},
        {"slotMissing", POS_RESOURCE_INTEGER, 5, 5},
        {"flagYes", POS_RESOURCE_BOOLEAN, 9, 1},
        {"flagOff", POS_RESOURCE_BOOLEAN, 9, 0},
        {"flagEnabled", POS_RESOURCE_BOOLEAN, 9, 9},
        {"flagMissing", POS_RESOURCE_BOOLEAN, 9, 9},
        {"byte4A", POS_RESOURCE_HEX_BYTE, 0x11, 0x4A},
        {"byteOne", POS_RESOURCE_HEX_BYTE, 0x11, 0x11},
        {"byteFour", POS_RESOURCE_HEX_BYTE, 0x11, 0x11},
        {"byteKeyword", POS_RESOURCE_HEX_BYTE, 0x11, 0xFF},
        {"text", POS_RESOURCE_STRING, 0, "hello world"},  // no CR kept
        {"continued", POS_RESOURCE_STRING, 0, "onetwo"},  // a backslash before CR LF continues the value
        {"textMissing", POS_RESOURCE_STRING, 0, "the default"},
        {"classLine", POS_RESOURCE_INTEGER, 5, 12},
        {"wildcard", POS_RESOURCE_INTEGER, 5, 13},
        {"single", POS_RESOURCE_INTEGER, 5, 14},
        {"tight", POS_RESOURCE_INTEGER, 5, 1},  // the tighter binding wins
    };
    constexpr size_t kRows = std::size(cases);
    // -99 marks a number the load never wrote; no case expects it.
    std::vector<int32_t> numbers(kRows, -99);
    std::vector<posResourceText> texts(kRows);
    // The rows keep c_str() pointers into these strings, so the vector must not be resized once
    // rows are built.
    std::vector<std::string> classes(kRows);
    std::vector<posResources> table;
    for (size_t i = 0; i < kRows; ++i) {
        const Case& c = cases[i];
        classes[i] = c.name;
        // A row's class is its name with the first letter in upper case, so "classLine" becomes
        // "ClassLine", which "*PosProcess.ClassLine" matches through the class prefix
        // "app.PosProcess".
        classes[i][0] = static_cast<char>(std::toupper(classes[i][0]));
        switch (c.type) {
            case POS_RESOURCE_STRING:
                table.push_back(posStringResource(c.name, classes[i].c_str(), &texts[i], "the default"));
                break;
            case POS_RESOURCE_INTEGER:
                table.push_back(
                    posIntegerResource(c.name, classes[i].c_str(), &numbers[i], c.defaultNumber, kSlots));
                break;
            case POS_RESOURCE_BOOLEAN:
                table.push_back(posBooleanResource(c.name, classes[i].c_str(), &numbers[i], c.defaultNumber));
                break;
            // Every type the cases use other than string, integer and boolean is
            // POS_RESOURCE_HEX_BYTE.
            default:
                table.push_back(
                    posHexByteResource(c.name, classes[i].c_str(), &numbers[i], c.defaultNumber, kBytes));
        }
    }

    ResourceDatabase database;
    // The instance and class names below must match the file's keys; for example, "app.?.single"
    // matches "app.KIVPROC.single" because ? stands for one component.
    ASSERT_EQ(LoadResourceFile(database, path.c_str(), OwnIdentity()), 0);
    ASSERT_EQ(LoadResourceTable(database, "app.KIVPROC", "app.PosProcess", table), 0);
    for (size_t i = 0; i < kRows; ++i) {
        SCOPED_TRACE(cases[i].name);
        // A number case checks numbers[i]; a text case checks texts[i], which must have been set.
        if (const int32_t* number = std::get_if<int32_t>(&cases[i].expected)) {
            EXPECT_EQ(numbers[i], *number);
        } else {
            ASSERT_NE(texts[i], nullptr);
            EXPECT_STREQ(texts[i].get(), std::get<const char*>(cases[i].expected));
        }
    }
    FreeResourceStrings(table);
    // After freeing, every text the table filled is null again.
    for (const posResourceText& text : texts) EXPECT_EQ(text, nullptr);
}

// Row 2 is given a type the loader does not handle. The load fails with 321 and frees the texts it
// had already filled for rows 0 and 1, while row 3 is never reached.
TEST(ResourceTables, UnknownTypeFailsAndFreesTheStringsBeforeIt) {
    ResourceDatabase database =
        ResourceDatabase::FromText("a.b.first: one\na.b.second: two\na.b.fourth: four\n");
    posResourceText first, second, fourth;
    int32_t seventh = 0;
    posResources table[] = {
        posStringResource("first", "First", &first, nullptr),
        posStringResource("second", "Second", &second, nullptr),
        posIntegerResource("third", "Third", &seventh, 0),
        posStringResource("fourth", "Fourth", &fourth, nullptr),
    };
    table[2].type = 7;
    // 321 is the failure the loader returns for the unhandled row type.
    EXPECT_EQ(LoadResourceTable(database, "a.b", "A.B", table), 321);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(fourth, nullptr);

    table[2].numberAddress = nullptr;  // a row without an address is skipped, whatever its type
    EXPECT_EQ(LoadResourceTable(database, "a.b", "A.B", table), 0);
    // With row 2 skipped, the rows after it load normally.
    ASSERT_NE(fourth, nullptr);
    EXPECT_STREQ(fourth.get(), "four");
}

// ReadProcessResources fills every field of ProcessResourceValues, using the file where a key
// matches and a default elsewhere. Defaults apply per call, so msgLimit goes back to 128 for
// printer1 even though the previous read set it to 64.
TEST(ResourceTables, ProcessTableTakesItsDefaultsWithoutAFile) {
    ResourceScratch scratch;
    const std::string present = scratch.write("app.res",
                                              "app.KIVPROC.msgLimit: 64\nmyapp.printer1.slotNumber: SLOT_3\n"
                                              "myapp.printer1.deviceNumber: DEVICE_PRINTER_2\n");
    ResourceDatabase database;
    ASSERT_EQ(LoadResourceFile(database, present.c_str(), OwnIdentity()), 0);
    ProcessResourceValues values;
    ASSERT_EQ(ReadProcessResources(database, "app.KIVPROC", "app.PosProcess", values), 0);
    EXPECT_EQ(values.msgLimit, 64);
    // An open of printer1 by myapp.
    ASSERT_EQ(ReadProcessResources(database, "myapp.printer1", "PosPrinter", values), 0);
    EXPECT_EQ(values.slotNumber, 3);
    // DEVICE_PRINTER_2 is a keyword of the process table and reads as 0x30.
    EXPECT_EQ(values.deviceNumber, 0x30);
    EXPECT_EQ(values.msgLimit, 128);

    // A file that does not exist replaces the database by an empty one.
    ASSERT_EQ(LoadResourceFile(database, (scratch.path() / "missing.res").c_str(), OwnIdentity()), 0);
    // Every field starts nonzero, so each check below proves the default was really written: slot
    // 5, port 0x11, msgLimit 128, the rest 0.
    values = {1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(ReadProcessResources(database, "app.KIVPROC", "app.PosProcess", values), 0);
    EXPECT_EQ(values.slotNumber, 5);
    EXPECT_EQ(values.portNumber, 0x11);
    EXPECT_EQ(values.deviceNumber, 0);
    EXPECT_EQ(values.queueHandle, 0);
    EXPECT_EQ(values.readTimeout, 0);
    EXPECT_EQ(values.msgLimit, 128);
    EXPECT_EQ(values.vdevTimeout, 0);
}

// The expected hashes fit doubling the running value and adding each byte. For "SLOT_0" that gives
// 83, 242, 563, 1210, 2515, 5078, and for "AB" it gives 65 * 2 + 66 = 196.
TEST(ResourceValue, KeywordHashAndLookup) {
    EXPECT_EQ(posKeywordHash(""), 0u);
    EXPECT_EQ(posKeywordHash("A"), 65u);
    EXPECT_EQ(posKeywordHash("AB"), 196u);
    EXPECT_EQ(posKeywordHash("SLOT_0"), 5078u);
    EXPECT_EQ(posKeywordHash(std::string(33, '\xFF')), 0xFFFFFF01u);  // bytes unsigned, 32-bit wrap

    // "B@" has the hash of "AB": the names must still be equal.
    constexpr posKeyword kAB[] = {MakeKeyword("AB", 42)};
    // "B@" gives 66 * 2 + 64 = 196, the same as "AB", so a match on the hash alone would be wrong.
    ASSERT_EQ(posKeywordHash("B@"), posKeywordHash("AB"));
    EXPECT_EQ(FindKeyword("B@", kAB), nullptr);
    EXPECT_EQ(ParseIntegerValue("B@", kAB), 0);
    EXPECT_EQ(ParseIntegerValue("AB", kAB), 42);
    EXPECT_EQ(ParseIntegerValue("ab", kAB), 0);  // names are case-sensitive
    // The hash is compared before the text.
    constexpr posKeyword kWrongHash[] = {{"AB", 1, 42}};
    EXPECT_EQ(FindKeyword("AB", kWrongHash), nullptr);
}

}  // namespace
