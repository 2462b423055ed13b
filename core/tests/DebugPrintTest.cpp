/*
 * Tests the hex dumps and the debug-output switch through a DebugCapture, which collects what
 * reaches the debug output while it lives. DumpToScreen prints a header with the title and size,
 * then sixteen bytes per row, split into two groups of eight, with a printable-text column.
 * HexDisplay prints the same rows without the header. Without a capture nothing is shown, and
 * ToggleDebug closes and reopens the output file.
 */
#include "core/log/DebugPrint.h"

#include <gtest/gtest.h>

#include <string>

#include "core/tests/LogTestSupport.h"

namespace {

using logtest::DebugCapture;

TEST(DebugPrint, DumpsGoThroughDebugOutputOnly) {
    const char data[] = "0123456789ABCDEFxyz";
    struct Case {
        const char* name;
        void (*print)(const char* data);
        std::string expected;
    };
    const Case cases[] = {
        {"titled dump", [](const char* d) { DumpToScreen("Title", d, 19); },
         "\nDATA: \"Title\"  Size: 19\n\n"
         "0000: 30 31 32 33 34 35 36 37 - 38 39 41 42 43 44 45 46  | 0123456789ABCDEF\n"
         "0010: 78 79 7A -- -- -- -- -- - -- -- -- -- -- -- -- --  | xyz             \n"
         "\n"},
        {"unreadable title", [](const char* d) { DumpToScreen(nullptr, d, 1); },
         "\nDATA: \"???\"  Size: 1\n\n"
         "0000: 30 -- -- -- -- -- -- -- - -- -- -- -- -- -- -- --  | 0               \n"
         "\n"},
        {"empty dump", [](const char* d) { DumpToScreen("Title", d, 0); }, ""},
        {"unreadable data", [](const char*) { DumpToScreen("Title", nullptr, 4); }, ""},
        {"hex rows", [](const char* d) { HexDisplay(d + 16, 3); },
         "0000: 78 79 7A -- -- -- -- -- - -- -- -- -- -- -- -- --  | xyz             \n"},
        {"hex rows of nothing", [](const char* d) { HexDisplay(d, 0); }, ""},
    };
    for (const auto& c : cases) {
        DebugCapture debug;
        c.print(data);
        EXPECT_EQ(debug.text(), c.expected) << c.name;
    }
    // Off: the same dumps show nothing (no window either, so nothing at all).
    DumpToScreen("Title", data, 19);
    // With no capture alive these calls must simply return without printing.
    HexDisplay(data, 19);
}

TEST(DebugPrint, ToggleOpensTheFileForAppendingEachTime) {
    DebugCapture debug;
    dprintf("first\n");
    ToggleDebug();  // off: the file closes
    dprintf("lost\n");
    // aprintf output is kept out of the file while debugging is off, just like dprintf output.
    aprintf("not in the file either\n");
    ToggleDebug();  // on again: appended to the same file
    dprintf("second\n");
    // Only the lines written while the output was on reach the file, and the reopened file keeps
    // the first line instead of truncating it.
    EXPECT_EQ(debug.text(), "first\nsecond\n");
}

}  // namespace
