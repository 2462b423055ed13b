/*
 * Checks the trace writer in three ways. It checks the records appended to kivtrace.log as a
 * 16-byte header followed by their data, and which traceOptions values also print a readable hex
 * window to the debug output. It checks that records written by concurrent threads stay whole, and
 * the per-slot traces that the slotN.trc and sio.trc marker files switch on and off. Each fixture
 * test restarts the process clock and runs on a manual clock, so every record's time is known
 * exactly, and TearDown ends the trace even when a test stops early.
 */
#include "core/log/Trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/log/DebugPrint.h"
#include "core/log/ProcessClock.h"
#include "core/tests/LogTestSupport.h"
#include "platform/testsupport/ManualClock.h"

namespace {

using logtest::DebugCapture;
using logtest::readFile;
using logtest::ScratchHome;
using logtest::writeFile;

// Little-endian header bytes: length, id, then the time's eight bytes.
std::string header(const char (&bytes)[17]) {
    // Dropping the literal's terminating null leaves exactly 16 bytes; embedded zero bytes survive
    // because the length is given explicitly.
    return std::string(bytes, 16);
}

class TraceTest : public ::testing::Test {
  protected:
    // Restarting puts process time back to zero, so an advance of 1'500 shows up as Time 1.500 in
    // the window lines below.
    void SetUp() override { clRestartProcessClock(); }
    void TearDown() override { clTraceTerm(); }
    // Tests advance this clock to set the time that each record carries.
    plat::ScopedManualClock clock_;
};

TEST_F(TraceTest, RecordsAppendByteForByte) {
    ScratchHome home;
    writeFile(home.log() / "kivtrace.log", "old");  // earlier runs' records stay
    // Value 2 writes records to the file without debug-window lines, as the {2, 35} case of the
    // next test also shows.
    home.comd().traceOptions = 2;
    clTraceInit();

    // The first record is stamped after 1'500 and the rest after a further 250, which is why the
    // first header's time bytes differ from the later ones.
    clock_->advance(1'500);
    clTrace(93, 35, "\x01\x02\x03", 3);
    clock_->advance(250);
    clTrace(93, 41, nullptr, 0);
    // tprintf adds a record of its own whose data is the formatted text.
    tprintf("%s=%d%%", "x", 5);
    clTrace(93, 36, nullptr, 9);  // unreadable data: the record keeps no data

    // Between clTraceTerm and clTraceInit records are dropped, so "lost" never reaches the file;
    // the later init appends rather than truncating.
    clTraceTerm();
    clTrace(93, 1, "lost", 4);
    clTraceInit();
    clTrace(93, 2, "ab", 2);

    // The old text, then each record's header followed by exactly its length of data; records
    // without data are a bare header.
    const std::string expected =
        "old" + header("\x03\x00\x00\x00\x23\x00\x00\x00\x00\x00\x00\x00\x00\x00\xF8\x3F") +
        std::string("\x01\x02\x03", 3) +
        header("\x00\x00\x00\x00\x29\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFC\x3F") +
        header("\x04\x00\x00\x00\x2A\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFC\x3F") + "x=5%" +
        header("\x00\x00\x00\x00\x24\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFC\x3F") +
        header("\x02\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFC\x3F") + "ab";
    EXPECT_EQ(readFile(home.log() / "kivtrace.log"), expected);
}

TEST_F(TraceTest, WindowLinesOnlyWithBothBits) {
    ScratchHome home;
    clock_->advance(1'500);
    struct Case {
        uint16_t options;
        uint32_t id;
        bool toFile;
        const char* shown;
    };
    const Case cases[] = {
        {3, 35, true,
         "Trace 0x23 (INCOMING_FRAME)  Time:      1.500\n"
         "01 02 03 -- -- -- -- -- - -- -- -- -- -- -- -- --  | ...             \n"
         "\n"},
        {3, 99, true,
         "Trace 0x63 (Unknown)  Time:      1.500\n"
         "01 02 03 -- -- -- -- -- - -- -- -- -- -- -- -- --  | ...             \n"
         "\n"},
        {3, 42, true, ""},  // text lines are never shown
        {2, 35, true, ""},
        {1, 35, false, ""},  // bit 0 alone shows nothing
    };
    for (const auto& c : cases) {
        // Removing the file first lets the exists check tell whether this case alone wrote
        // anything.
        std::filesystem::remove(home.log() / "kivtrace.log");
        home.comd().traceOptions = c.options;
        clTraceInit();
        // The capture starts after clTraceInit, so only output from the clTrace call and
        // clTraceTerm is compared.
        DebugCapture debug;
        clTrace(93, c.id, "\x01\x02\x03", 3);
        clTraceTerm();
        EXPECT_EQ(debug.text(), c.shown) << "options " << c.options << " id " << c.id;
        EXPECT_EQ(std::filesystem::exists(home.log() / "kivtrace.log"), c.toFile)
            << "options " << c.options << " id " << c.id;
    }
}

TEST_F(TraceTest, ConcurrentRecordsNeverInterleave) {
    ScratchHome home;
    home.comd().traceOptions = 2;
    clTraceInit();
    constexpr int kThreads = 8;
    constexpr int kRecords = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRecords; ++i) {
                // Lengths vary from 1 to 300 with i (i = 9 gives 1 + 333 % 300 = 34), and every
                // byte is the thread number, so a record mixed from two threads would hold bytes
                // that disagree with its id.
                const std::vector<uint8_t> data(static_cast<size_t>(1 + (i * 37) % 300),
                                                static_cast<uint8_t>(t));
                clTrace(93, static_cast<unsigned long>(100 + t), data.data(), data.size());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    clTraceTerm();

    const std::string file = readFile(home.log() / "kivtrace.log");
    std::vector<int> perThread(kThreads, 0);
    size_t at = 0;
    // Walks the file record by record, jumping 16 + length each time; ending exactly at the file
    // size shows that no stray bytes lie between records.
    while (at + 16 <= file.size()) {
        uint32_t length = 0, id = 0;
        std::memcpy(&length, file.data() + at, 4);
        std::memcpy(&id, file.data() + at + 4, 4);
        ASSERT_GE(id, 100u);
        ASSERT_LT(id, 100u + kThreads);
        ASSERT_LE(at + 16 + length, file.size());
        const std::string data = file.substr(at + 16, length);
        ASSERT_EQ(data, std::string(length, static_cast<char>(id - 100))) << "record at " << at;
        ++perThread[id - 100];
        at += 16 + length;
    }
    EXPECT_EQ(at, file.size());
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(perThread[t], kRecords);
}

// Each slot test uses a slot of its own: a slot that went off stays off in the process.
TEST_F(TraceTest, SioMarkerKeepsASlotListeningForItsMarker) {
    ScratchHome home;
    // With sio.trc present, a slot whose marker is missing keeps checking for it instead of going
    // off for good.
    writeFile(home.log() / "sio.trc", "");
    const std::vector<uint8_t> window(2048, 0x5A);

    // Slot 2 has no marker yet, so nothing is written.
    SlotTrace(2, 100, nullptr, 0);
    EXPECT_FALSE(std::filesystem::exists(home.log() / "slot2.log"));

    writeFile(home.log() / "slot2.trc", "");
    clock_->advance(1'500);
    // The record keeps all 2048 bytes of its data.
    SlotTrace(2, 101, window.data(), 2048);
    SlotTrace(2, 100, nullptr, 0);
    const std::string expected = header("\x00\x08\x00\x00\x65\x00\x00\x00\x00\x00\x00\x00\x00\x00\xF8\x3F") +
                                 std::string(2048, '\x5A') +
                                 header("\x00\x00\x00\x00\x64\x00\x00\x00\x00\x00\x00\x00\x00\x00\xF8\x3F");
    EXPECT_EQ(readFile(home.log() / "slot2.log"), expected);

    std::filesystem::remove(home.log() / "slot2.trc");
    // Once the marker is gone the record is dropped and the file size stays unchanged.
    SlotTrace(2, 102, window.data(), 2048);
    EXPECT_EQ(readFile(home.log() / "slot2.log").size(), expected.size()) << "dropped without the marker";
}

TEST_F(TraceTest, WithoutMarkersASlotIsOffForGood) {
    ScratchHome home;
    // The first call with neither marker present switches slot 5 off; creating both markers
    // afterwards does not bring it back.
    SlotTrace(5, 100, nullptr, 0);
    writeFile(home.log() / "slot5.trc", "");
    writeFile(home.log() / "sio.trc", "");
    SlotTrace(5, 100, nullptr, 0);
    EXPECT_FALSE(std::filesystem::exists(home.log() / "slot5.log"));
}

TEST_F(TraceTest, DeletingTheMarkerWithoutSioTraceEndsTheSlotTrace) {
    ScratchHome home;
    writeFile(home.log() / "slot7.trc", "");
    // Each record is a bare 16-byte header, so two records make 32 bytes.
    SlotTrace(7, 100, nullptr, 0);
    SlotTrace(7, 100, nullptr, 0);
    EXPECT_EQ(readFile(home.log() / "slot7.log").size(), 32u) << "the file is opened for each record";

    std::filesystem::remove(home.log() / "slot7.trc");
    // One call with the marker missing and no sio.trc ends slot 7's trace; restoring the marker no
    // longer brings records back.
    SlotTrace(7, 100, nullptr, 0);
    writeFile(home.log() / "slot7.trc", "");
    SlotTrace(7, 100, nullptr, 0);
    EXPECT_EQ(readFile(home.log() / "slot7.log").size(), 32u) << "off once the marker was missing";
}

}  // namespace
