/*
 * Checks that registry text turns any key tree into text and back without change, and that it also
 * reads looser forms written by hand. describe flattens a tree into one string of paths, value
 * names, type numbers and decimal bytes, so two trees compare as plain strings. The first test
 * formats an awkward tree, parses it back and compares both the trees and a second formatting. The
 * second parses hand-written texts and compares what remains once the root lines are removed.
 */
#include "platform/registry/RegistryText.h"

#include <gtest/gtest.h>

#include "platform/base/WinError.h"

namespace plat::reg {
namespace {

// The tree as one comparable text, independent of the store format.
void describe(const RegKeyNode& node, const std::string& path, std::string& out) {
    // Each key gives its full path, then each value as name, type number and decimal bytes, then
    // its children in the order of node.children, keyed by folded name.
    out += path + "\n";
    for (const RegValue& v : node.values) {
        out += "  [" + v.name + "] " + std::to_string(v.type) + ":";
        for (uint8_t b : v.data) out += " " + std::to_string(b);
        out += "\n";
    }
    for (const auto& [folded, child] : node.children) describe(*child, path + "\\" + child->name, out);
}

std::string describe(const RegRoots& roots) {
    std::string out;
    // Every description starts with one line per root, even an empty root, and the second test
    // relies on this.
    for (size_t i = 0; i < kRootCount; ++i) describe(*roots[i], std::string(kRootNames[i]), out);
    return out;
}

TEST(RegistryText, AnyTreeComesBackUnchanged) {
    RegRoots roots = makeEmptyRoots();
    std::string everyByte;
    // Every byte value from 1 to 255. The key-name version below also leaves out the backslash,
    // which joins key paths.
    for (int b = 1; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
    std::string everyKeyByte;
    for (int b = 1; b < 256; ++b)
        if (b != '\\') everyKeyByte.push_back(static_cast<char>(b));

    // everyKeyByte holds 254 bytes, so this key gets the first 200 and its child the remaining 54.
    auto key = roots[2]->addChild("Software")->addChild(everyKeyByte.substr(0, 200));
    key->addChild(everyKeyByte.substr(200));
    auto value = [](std::string name, uint32_t type, std::string_view data) {
        return RegValue{std::move(name), type, std::vector<uint8_t>(data.begin(), data.end())};
    };
    // Covers each type at its edges: type 1 with and without a trailing zero, type 4 with four
    // bytes or fewer, and empty data.
    key->values = {
        value("", 1, std::string_view("default\0", 8)),
        value(everyByte, 1, everyByte + std::string(1, '\0')),
        value("no terminator", 1, "abc"),
        value("inner zero", 1, std::string_view("a\0b\0", 4)),
        value("empty text", 1, std::string_view("\0", 1)),
        value("no bytes", 1, ""),
        value("dword", 4, "\x78\x56\x34\x12"),
        value("short dword", 4, "\x01"),
        value("binary", 3, everyByte),
        value("empty binary", 3, ""),
        value("none", 0, ""),
        value("largest type", 0xFFFFFFFF, "\xFF"),
    };
    roots[0]->values = {value("root value", 4, std::string_view("\0\0\0\0", 4))};
    // Keys that have neither values nor children must survive the round trip.
    roots[1]->addChild("Empty")->addChild("Deeper");

    const std::string text = formatRegistryText(roots);
    RegRoots back;
    ASSERT_EQ(parseRegistryText(text, back), ERROR_SUCCESS) << text;
    EXPECT_EQ(describe(back), describe(roots));
    // Formatting the parsed tree must give the exact same text, so the output has only one
    // possible form.
    EXPECT_EQ(formatRegistryText(back), text);

    // Each kind takes its readable form where it has one.
    EXPECT_NE(text.find("\n\"dword\"=dword:12345678\n"), std::string::npos);
    // The empty name is written as @, and the final zero of a type 1 value is not shown.
    EXPECT_NE(text.find("\n@=\"default\"\n"), std::string::npos);
    EXPECT_NE(text.find("\n\"empty text\"=\"\"\n"), std::string::npos);
    EXPECT_NE(text.find("\n\"no terminator\"=hex(1):61,62,63\n"), std::string::npos);
    // A type 4 value that is not exactly four bytes has no dword form and falls back to hex(4).
    EXPECT_NE(text.find("\n\"short dword\"=hex(4):01\n"), std::string::npos);
    EXPECT_NE(text.find("\n\"empty binary\"=hex:\n"), std::string::npos);
    EXPECT_NE(text.find("\n\"largest type\"=hex(ffffffff):ff\n"), std::string::npos);
    EXPECT_NE(text.find("\n[HKEY_CLASSES_ROOT]\n\"root value\"=dword:00000000\n"), std::string::npos);
    // Apart from newlines, the text must hold only printable ASCII. Every other byte goes out
    // escaped or as hex.
    for (char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7E)) << int(c);
}

// Forms a person may write that are read although the store never writes them.
TEST(RegistryText, HandWrittenFormsAreRead) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"VESK REGISTRY 1\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=dword:0000ABcd\r\n",
         "HKEY_LOCAL_MACHINE\\A\n  [v] 4: 205 171 0 0\n"},
        {"VESK REGISTRY 1\n; a comment\n\n[hkey_local_machine\\A\\B]\n\n;\"v\"=\"not a "
         "value\"\n[HKEY_LOCAL_MACHINE\\a]\n"
         "\"v\"=\"\\\"x\\\\\"\n",
         "HKEY_LOCAL_MACHINE\\A\n  [v] 1: 34 120 92 0\nHKEY_LOCAL_MACHINE\\A\\B\n"},
        {"VESK REGISTRY 1\n[HKEY_CURRENT_USER\\K]\n\"\"=hex(2):41,00\n\"b\"=hex:FF,0a\n",
         "HKEY_CURRENT_USER\\K\n  [] 2: 65 0\n  [b] 3: 255 10\n"},
        {"VESK REGISTRY 1\n[HKEY_CLASSES_ROOT\\%41%62 c]\n", "HKEY_CLASSES_ROOT\\Ab c\n"},
        {"VESK REGISTRY 1\n", ""},
    };
    for (const Case& c : cases) {
        RegRoots roots;
        ASSERT_EQ(parseRegistryText(c.text, roots), ERROR_SUCCESS) << c.text;
        std::string tree = describe(roots);
        // Drop the three root lines that every description has.
        for (std::string_view root : kRootNames)
            tree.erase(tree.find(std::string(root) + "\n"), root.size() + 1);
        EXPECT_EQ(tree, c.expected) << c.text;
    }
}

}  // namespace
}  // namespace plat::reg
