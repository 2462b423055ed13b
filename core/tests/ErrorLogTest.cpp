/*
 * Drives clErrorLog through each of its outputs: the day's error-log file when logging.on is
 * present, the debug screen text, the hex dumps chosen by the COMD's probeOptions bits, the trace
 * record and the refusal to write through a symbolic link. Each test publishes a fresh COMD with
 * ScratchHome. Tests whose text holds a date fix the wall time with a manual clock, so file names
 * and headers come out the same on every run. DebugCapture sends debug output to a scratch file so
 * the screen text can be read back, and an observer sees the event after it was handled.
 */
#include "core/log/ErrorLog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/log/DebugPrint.h"
#include "core/log/ProcessClock.h"
#include "core/log/Trace.h"
#include "core/tests/EventRecorder.h"
#include "core/tests/LogTestSupport.h"
#include "platform/testsupport/ManualClock.h"

namespace {

using logtest::DebugCapture;
using logtest::readFile;
using logtest::ScratchHome;

// Its 24 characters make the Module Information dump's size, and the text after its first comma
// gives the Component field syscode.
constexpr const char* kModule = "kivsys.cpp, syscode, 1.4";

TEST(ErrorLog, LoggingOnAppendsRecordsToTheDayFile) {
    plat::ScopedManualClock clock;
    clock->setWall(logtest::localTime(2000, 1, 15, 10, 20, 30));
    ScratchHome home;
    logtest::writeFile(home.log() / "logging.on", "");
    // Bit 0 is already set before any event; the event below must clear it while logging.on is
    // present.
    ASSERT_EQ(home.comd().probeOptions & 1, 1);

    std::vector<uint8_t> object(20);
    // Twenty counted bytes, 0x3E through 0x51.
    std::iota(object.begin(), object.end(), uint8_t{0x3E});
    const char block2[] = "PosOpen";
    // Block 1 is unreadable and block 3 empty: both are dropped.
    EXPECT_EQ(clErrorLog(301, 329, 2, kModule, object.data(), 20, nullptr, 5, block2, 7, object.data(), 0),
              0u);
    EXPECT_EQ(home.comd().probeOptions & 1, 0) << "logging.on clears bit 0 for good";

    // The second event comes a minute later, with logging.on gone and a module holding no comma.
    // The whole day file is then compared with the fixture, so its full text is pinned.
    std::filesystem::remove(home.log() / "logging.on");
    clock->advance(61'000);
    clErrorLog(0x80000001u, 0xFFFFFFFFu, 0, "no comma here");

    // The day file is named er plus two-digit year, month and day of the wall date: 15 January
    // 2000 gives er000115.log.
    EXPECT_EQ(readFile(home.log() / "er000115.log"), logtest::fixture("er000115.log"));
}

TEST(ErrorLog, DefaultSettingsReachOnlyTheScreen) {
    plat::ScopedManualClock clock;
    clock->setWall(logtest::localTime(2000, 1, 15, 10, 20, 30));
    ScratchHome home;
    DebugCapture debug;
    EventRecorder recorder;
    std::string shownBeforeObserver;
    // The observer copies the debug text at the moment it is called. Restoring the previous one
    // afterwards hands events back to the EventRecorder, which installed its observer first.
    auto previous = clSetErrorEventObserver([&](const ErrorEvent&) { shownBeforeObserver = debug.text(); });

    clErrorLog(301, 329, 2, kModule);
    clSetErrorEventObserver(previous);

    // ScratchHome made the log directory; with neither logging.on nor trace options, nothing was
    // written into it.
    EXPECT_TRUE(std::filesystem::is_empty(home.log())) << "neither an error-log file nor a trace file";
    const std::string shown = debug.text();
    // The screen header carries the weekday and a trailing blank. Id, Major and Minor are each
    // shown in decimal and hexadecimal, 301 as 0x12D.
    EXPECT_EQ(shown.rfind("\n**Event** at Sat 01/15/00 10:20:30 ", 0), 0u) << shown;
    EXPECT_NE(shown.find("\nId(301/0x12D)  Component: syscode    Major(329/0x149)  Minor(2/0x2)\n"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shownBeforeObserver, shown) << "the observer runs after the event was handled";
}

// The component is the text after the first comma, with leading blanks skipped, taken up to the
// next comma, cut to ten characters and padded with blanks to ten. No comma, a null module,
// nothing after the comma, or only blanks before the next comma all give Unknown. Inner blanks
// stay, as b c shows.
TEST(ErrorLog, ComponentFieldFromTheModuleString) {
    struct Case {
        const char* module;
        const char* component;
    };
    const Case cases[] = {
        {"src, syscode, more", "syscode   "},
        {"no comma at all", "Unknown   "},
        {nullptr, "Unknown   "},
        {"a,scancode", "scancode  "},
        {"a,   abcdefghijklmno", "abcdefghij"},
        {"a,", "Unknown   "},
        {"a,  ,b", "Unknown   "},
        {"a,b c,d", "b c       "},
    };
    ScratchHome home;
    for (const auto& c : cases) {
        // A fresh capture for each case, so the text searched holds only that case's event.
        DebugCapture debug;
        clErrorLog(1, 2, 3, c.module);
        EXPECT_NE(debug.text().find(std::string("Id(1/0x1)  Component: ") + c.component + " Major(2/0x2)"),
                  std::string::npos)
            << (c.module ? c.module : "(null)") << "\n"
            << debug.text();
    }
}

TEST(ErrorLog, ScreenDumpsFollowTheProbeBits) {
    ScratchHome home;
    std::vector<uint8_t> object(300, 0x55);
    const uint8_t block1[] = {1, 2, 3};
    const uint8_t block3[] = {'z'};
    {
        DebugCapture debug;
        clErrorLog(7, 8, 9, kModule, object.data(), 300, block1, 3, nullptr, 4, block3, 1);
        // With probeOptions as a new COMD has them, no DATA section appears at all.
        EXPECT_EQ(debug.text().find("DATA:"), std::string::npos) << "no dump bits, no dumps";
    }
    // With bits 4, 8 and 16 added to bit 0, the dumps appear. The 300-byte object is cut to 200
    // bytes, the unreadable block 2 is left out, and block 3 keeps its number.
    home.comd().probeOptions = 1 | 4 | 8 | 16;
    {
        DebugCapture debug;
        clErrorLog(7, 8, 9, kModule, object.data(), 300, block1, 3, nullptr, 4, block3, 1);
        const std::string shown = debug.text();
        EXPECT_NE(shown.find("\nDATA: \"Module Information\"  Size: 24\n\n0000: 6B 69 76 73"),
                  std::string::npos);
        EXPECT_NE(shown.find("\nDATA: \"Object Data\"  Size: 200\n\n"), std::string::npos) << "cut to 200";
        EXPECT_NE(shown.find("\nDATA: \"Data Block 1\"  Size: 3\n\n0000: 01 02 03 --"), std::string::npos);
        EXPECT_EQ(shown.find("Data Block 2"), std::string::npos) << "an unreadable block is dropped";
        EXPECT_NE(shown.find("\nDATA: \"Data Block 3\"  Size: 1\n\n"), std::string::npos);
    }
    {
        DebugCapture debug;
        // A null module still gets a Module Information dump, 28 bytes long, whose text includes
        // None given (NULL.
        clErrorLog(7, 8, 9, nullptr);
        EXPECT_NE(debug.text().find("\nDATA: \"Module Information\"  Size: 28\n\n"), std::string::npos);
        EXPECT_NE(debug.text().find("| None given (NULL"), std::string::npos);
    }
}

TEST(ErrorLog, EventIsTracedAsASystemProbe) {
    plat::ScopedManualClock clock;
    // Restarting the process clock under the manual clock makes the trace bytes depend only on the
    // advance below.
    clRestartProcessClock();
    ScratchHome home;
    home.comd().traceOptions = 2;
    clTraceInit();
    clock->advance(1'500);
    clErrorLog(301, 329, 2, kModule);
    clTraceTerm();
    const std::string expected(
        "\x0C\x00\x00\x00"
        "\x40\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\xF8\x3F"
        "\x2D\x01\x00\x00"
        "\x49\x01\x00\x00"
        "\x02\x00\x00\x00",
        28);
    // The 28 expected bytes are the whole file, so the event left exactly one record and nothing
    // else was written there.
    EXPECT_EQ(readFile(home.log() / "kivtrace.log"), expected);
}

TEST(ErrorLog, ConcurrentReportersNeverInterleaveRecords) {
    plat::ScopedManualClock clock;
    clock->setWall(logtest::localTime(2001, 2, 3, 4, 5, 6));
    ScratchHome home;
    home.comd().probeOptions = 0;
    const std::vector<uint8_t> object(40, 0xAA);
    // Eight threads of 25 events each give 200 records in the one day file.
    constexpr int kThreads = 8;
    constexpr int kEvents = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&object, t] {
            for (int i = 0; i < kEvents; ++i) clErrorLog(1000 + t, 321, i, kModule, object.data(), 40);
        });
    }
    for (auto& thread : threads) thread.join();

    std::multiset<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEvents; ++i) {
            char lines[160];
            std::snprintf(lines, sizeof lines,
                          "\n**Event** at 02/03/01  04:05:06 \n"
                          "Id(%d/0x%X)  Component: syscode    Major(321/0x141)  Minor(%d/0x%X)\n",
                          1000 + t, 1000 + t, i, i);
            // 40 bytes make two full rows and a third row of 8 bytes padded with fillers; a blank
            // line then ends the record.
            expected.insert(std::string(lines) +
                            "\nDATA: \"Object Data\"  Size: 40\n\n"
                            "0000: AA AA AA AA AA AA AA AA - AA AA AA AA AA AA AA AA  | ................\n"
                            "0010: AA AA AA AA AA AA AA AA - AA AA AA AA AA AA AA AA  | ................\n"
                            "0020: AA AA AA AA AA AA AA AA - -- -- -- -- -- -- -- --  | ........        \n"
                            "\n");
        }
    }
    const std::string all = readFile(home.log() / "er010203.log");
    std::multiset<std::string> records;
    // Records are cut where the next newline and **Event** header start. Searching from start + 1
    // skips the current record's own opening. A record broken into by another thread's text would
    // match no expected string, and the multiset lets the threads' order vary while still counting
    // each record once.
    for (size_t start = 0; start < all.size();) {
        size_t next = all.find("\n**Event** at ", start + 1);
        if (next == std::string::npos) next = all.size();
        records.insert(all.substr(start, next - start));
        start = next;
    }
    EXPECT_EQ(records, expected);
}

// A member of the service's group who could write in the log directory puts a symbolic link of its own
// at the name of the day's error log, of the trace file or of a slot's trace log, leading to a file of the
// server's user. The link is not followed: the file stays as it was, the link stays where it is, and the
// refusal is said once on standard error however often the log is written.
TEST(ErrorLog, AMembersLinkAtALogsNameIsNotFollowed) {
    constexpr uid_t kMember = 65531;
    plat::ScopedManualClock clock;
    clock->setWall(logtest::localTime(2000, 1, 15, 10, 20, 30));
    struct Case {
        const char* name;
        void (*write)();
    };
    const Case cases[] = {
        {"er000115.log", [] { clErrorLog(301, 329, 2, kModule); }},
        {"kivtrace.log",
         [] {
             clTraceInit();
             clTrace(93, 42, "text", 4);
             clTraceTerm();
         }},
        {"slot3.log", [] { SlotTrace(3, 100, nullptr, 0); }},
    };
    for (const Case& c : cases) {
        ScratchHome home;
        // Every case gets logging.on, slot3.trc and traceOptions 2, so the same setup serves all
        // three writers.
        logtest::writeFile(home.log() / "logging.on", "");
        logtest::writeFile(home.log() / "slot3.trc", "");
        home.comd().traceOptions = 2;
        const std::filesystem::path own = home.home() / "own.dat";
        logtest::writeFile(own, "the server user's own file\n");
        const std::filesystem::path link = home.log() / c.name;
        std::filesystem::create_symlink(own, link);
        // Giving the link to another user needs root. Run as any other user, the link stays owned
        // by the test's own user.
        if (::geteuid() == 0) {
            ASSERT_EQ(::lchown(link.c_str(), kMember, kMember), 0);
        }

        testing::internal::CaptureStderr();
        // Each of the three writes meets the link. The refusal must still appear only once, which
        // the second search from first + 1 checks.
        for (int i = 0; i < 3; ++i) c.write();
        const std::string said = testing::internal::GetCapturedStderr();

        EXPECT_EQ(readFile(own), "the server user's own file\n") << c.name;
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.name;
        const std::string refusal =
            ": log file " + link.string() + " is not written: it is a symbolic link\n";
        const size_t first = said.find(refusal);
        EXPECT_NE(first, std::string::npos) << c.name << ": " << said;
        if (first != std::string::npos) {
            EXPECT_EQ(said.find(refusal, first + 1), std::string::npos) << "said once: " << said;
        }
    }
}

}  // namespace
