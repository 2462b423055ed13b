// The OPOS trace log: which environment switches it on for the service object and for the controls,
// and the lines it writes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "opos/common/CLogFile.h"
#include "opos/common/TraceSwitches.h"
#include "platform/process/tests/ScratchDir.h"
#include "platform/testsupport/ManualClock.h"

namespace {

using namespace opos;
namespace fs = std::filesystem;

// Every test starts and ends with the four trace variables unset, so a value set by one case or
// test cannot leak into the next.
class TraceLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Stops the test at once when the scratch directory has no path, since every log file
        // below is built from dir_.
        ASSERT_FALSE(scratch_.path().empty());
        for (const char* v : kVariables) unsetenv(v);
    }
    void TearDown() override {
        for (const char* v : kVariables) unsetenv(v);
    }
    // A null value unsets the variable, so nullptr in a table means "not set", which the code
    // treats unlike an empty string.
    static void set(const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Lines are split on '\n' only and read in binary, so each keeps the '\r' of the log's "\r\n"
    // ending.
    std::vector<std::string> lines(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    static constexpr const char* kVariables[] = {"KIV_OPOS_LOG_FILE", "KIV_OPOS_TRACE", "KIV_OPOS_FLUSH",
                                                 "KIV_OPOS_TRACE_ALL"};
    ScratchDir scratch_;
    // A reference into scratch_, valid because scratch_ is declared, and so constructed, first.
    const fs::path& dir_ = scratch_.path();
};

TEST_F(TraceLogTest, EnvironmentSwitchesOfTheServiceObjectAndTheControls) {
    struct Case {
        const char* trace;
        const char* flush;
        const char* all;
        bool soOpen;
        int soFlush;
        bool soVerbose;
        bool toneOn;
        bool toneUnbuffered;
        bool toneVerbose;
        // Columns: what the service object does (opened, flush flag, verbose), what the "on:tonco"
        // control gets (on, unbuffered, verbose), and whether the "on:dspco" control is on, which
        // only a bare "on" or "ON" gives it.
        bool displayOn;
    } cases[] = {
        // trace              flush    all     SO: open flush verbose  tone: on unbuf verbose  display on
        {"", nullptr, nullptr, true, 1, false, false, true, false, false},
        {"On", nullptr, nullptr, true, 1, false, false, true, false, false},
        {"o", nullptr, nullptr, true, 1, false, false, true, false, false},
        {"only", nullptr, nullptr, false, 1, false, false, true, false, false},
        {"on", nullptr, nullptr, true, 1, false, true, true, false, true},
        {"ON", nullptr, nullptr, true, 1, false, true, true, false, true},
        {"on:tonco", nullptr, nullptr, false, 1, false, true, true, false, false},
        {"on:cdso,on:tonco", nullptr, nullptr, true, 1, false, true, true, false, false},
        {"ON:CDSO", nullptr, nullptr, true, 1, false, false, true, false, false},
        {"On:Tonco", nullptr, nullptr, false, 1, false, false, true, false, false},
        {"x,ON:TONCO", nullptr, nullptr, false, 1, false, true, true, false, false},
        {"on", "Off", nullptr, true, 0, false, true, true, false, true},
        {"on", "of", nullptr, true, 0, false, true, true, false, true},
        {"on", "", nullptr, true, 0, false, true, true, false, true},
        {"on", "OFF", nullptr, true, 0, false, true, false, false, true},
        {"on", "offline", nullptr, true, 1, false, true, true, false, true},
        {nullptr, nullptr, "on", false, 1, false, false, true, true, false},
        {"on", nullptr, "o", true, 1, true, true, true, false, true},
        {"on", nullptr, "on:tonco", true, 1, false, true, true, true, true},
        {"on:cdso", nullptr, "ON:cdso", true, 1, true, false, true, false, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        // One file per case, so fs::exists sees only this case's open.
        const fs::path file = dir_ / ("case" + std::to_string(index++) + ".log");
        set("KIV_OPOS_LOG_FILE", file.c_str());
        set("KIV_OPOS_TRACE", c.trace);
        set("KIV_OPOS_FLUSH", c.flush);
        set("KIV_OPOS_TRACE_ALL", c.all);
        // Names the case in every failure message, with "(unset)" telling a missing variable from
        // an empty one.
        const std::string what = std::string("TRACE=") + (c.trace ? c.trace : "(unset)") +
                                 " FLUSH=" + (c.flush ? c.flush : "(unset)") +
                                 " ALL=" + (c.all ? c.all : "(unset)");

        // A new log each case, since the first open holds for a log's life and a shared one would
        // keep case 0's file.
        CLogFile log;
        std::atomic<bool> verbose{false};
        evaluateServiceObjectTrace(log, verbose);
        EXPECT_EQ(log.IsOpen(), c.soOpen) << what;
        // The flush flag means something only for an opened log.
        if (c.soOpen) {
            EXPECT_EQ(log.Flushes(), c.soFlush) << what;
        }
        EXPECT_EQ(verbose.load(), c.soVerbose) << what;
        // Only the service object creates the file; the control evaluations below just report
        // settings.
        EXPECT_EQ(fs::exists(file), c.soOpen) << what;

        const ControlTraceSettings tone = evaluateControlTrace("on:tonco");
        EXPECT_EQ(tone.on, c.toneOn) << what;
        EXPECT_EQ(tone.unbuffered, c.toneUnbuffered) << what;
        EXPECT_EQ(tone.verbose, c.toneVerbose) << what;
        // The path is expected in every case, traced or not, because the scratch file name fits
        // the 300-byte field.
        EXPECT_EQ(tone.path, file.string()) << what;
        EXPECT_EQ(evaluateControlTrace("on:dspco").on, c.displayOn) << what;
    }
}

TEST_F(TraceLogTest, TheFirstOpenWinsAndTheDefaultFileIsInTheLogDirectory) {
    set("KIV_OPOS_TRACE", "on");
    set("KIV_OPOS_LOG_FILE", (dir_ / "first.log").c_str());
    CLogFile log;
    std::atomic<bool> verbose{false};
    // Opens first.log.
    evaluateServiceObjectTrace(log, verbose);
    set("KIV_OPOS_LOG_FILE", (dir_ / "second.log").c_str());
    // The log is already open, so the changed file name is ignored and second.log is never
    // created.
    evaluateServiceObjectTrace(log, verbose);
    set("KIV_OPOS_TRACE", nullptr);
    evaluateServiceObjectTrace(log, verbose);  // a later switch-off closes nothing
    // 1 means the line was written, to first.log as the next check shows.
    EXPECT_EQ(log.WriteLine("OpenService(\"%s\",\"%s\")", "CashDrawer", "CD1"), 1);
    EXPECT_EQ(lines(dir_ / "first.log").size(), 1u);
    EXPECT_FALSE(fs::exists(dir_ / "second.log"));
    // An explicit Open of an already open log fails too.
    EXPECT_EQ(log.Open((dir_ / "third.log").c_str(), "CD", 1), 0);

    // A log that never opened refuses writes, an empty path and a path in a missing directory, and
    // stays closed.
    CLogFile closed;
    EXPECT_EQ(closed.WriteLine("nothing"), 0);
    EXPECT_EQ(closed.Open("", "CD", 1), 0);
    EXPECT_EQ(closed.Open((dir_ / "no" / "such" / "dir.log").c_str(), "CD", 1), 0);
    EXPECT_FALSE(closed.IsOpen());
    unsetenv("KIV_OPOS_LOG_FILE");
    // With no KIV_OPOS_LOG_FILE the default path is used; only its last two parts are checked,
    // since the install root depends on the machine.
    EXPECT_EQ(fs::path(evaluateControlTrace("on:tonco").path).filename(), "kivopos.log");
    EXPECT_EQ(fs::path(evaluateControlTrace("on:tonco").path).parent_path().filename(), "log");
}

TEST_F(TraceLogTest, ALineCarriesTimeProcessThreadAndTagAndIsCutTo512Bytes) {
    // UTC makes the clock's wall time print as the date and time the regex expects.
    setenv("TZ", "UTC", 1);
    tzset();
    plat::ScopedManualClock clock;
    // 946'684'800 s is 10957 days of 86400 s, so this is 2000-01-01 00:00:00.123 UTC.
    clock->setWall(std::chrono::system_clock::time_point{std::chrono::milliseconds{946'684'800'123}});
    CLogFile log;
    ASSERT_EQ(log.Open((dir_ / "cut.log").c_str(), "CD", 1), 1);
    ASSERT_EQ(log.WriteLine("%s", std::string(600, 'x').c_str()), 1);
    ASSERT_EQ(log.WriteLine("Claim(%i) Returning %i", 0, 0), 1);

    std::ifstream in(dir_ / "cut.log", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t firstEnd = all.find("\r\n");
    // The 600-character line is cut: 510 bytes plus "\r\n" make 512.
    ASSERT_EQ(firstEnd, 510u);
    const std::string second = all.substr(firstEnd + 2);
    // Date, time with milliseconds, then hex process and thread ids of two or more digits, the
    // tag, and the message.
    EXPECT_TRUE(std::regex_match(second, std::regex("20000101 00:00:00\\.123 P[0-9a-f]{2,}/T[0-9a-f]{2,} CD "
                                                    "Claim\\(0\\) Returning 0\r\n")))
        << second;
}

TEST_F(TraceLogTest, TwoWritersAppendingAtOnceLoseNoLine) {
    const fs::path file = dir_ / "shared.log";
    // A line already in the file stays: the log appends.
    std::ofstream(file) << "before\r\n";
    CLogFile a, b;
    // Both logs open the same file, one flushing and one not, and both must append.
    ASSERT_EQ(a.Open(file.c_str(), "CD", 1), 1);
    ASSERT_EQ(b.Open(file.c_str(), "CD", 0), 1);
    constexpr int kLines = 2000;
    auto write = [](CLogFile& log, char who) {
        for (int i = 0; i < kLines; ++i) log.WriteLine("%c %05d %s", who, i, std::string(100, who).c_str());
    };
    std::thread ta(write, std::ref(a), 'a');
    std::thread tb(write, std::ref(b), 'b');
    ta.join();
    tb.join();
    const auto got = lines(file);
    // The old line plus every line of both writers; a lost or merged line changes the count.
    ASSERT_EQ(got.size(), 1u + 2 * kLines);
    EXPECT_EQ(got[0], "before\r");
    int seen[2] = {0, 0};
    for (size_t i = 1; i < got.size(); ++i) {
        const std::string& line = got[i];
        // " CD " ends the header, so the body starts four bytes on.
        const size_t at = line.find(" CD ");
        ASSERT_NE(at, std::string::npos) << line;
        const std::string body = line.substr(at + 4);
        // "a " is 2 bytes, "00001 " 6, then 100 letters and the '\r' getline left.
        ASSERT_EQ(body.size(), 2 + 6 + 100 + 1u) << line;  // "a 00001 aaa...\r"
        const int who = body[0] - 'a';
        ASSERT_TRUE(who == 0 || who == 1) << line;
        // Each writer's numbers come in order from 0, so none of its lines was lost or overtook an
        // earlier one.
        EXPECT_EQ(std::stoi(body.substr(2, 5)), seen[who]++);
        // The fill letter matches the writer, so no two lines were spliced.
        EXPECT_EQ(body.substr(8, 100), std::string(100, body[0]));
        EXPECT_EQ(body.back(), '\r');
    }
}

// Several first opens at once, on several threads, while another thread writes: one of them opens the
// log, and every line carries that opener's tag, never a tag of an open that lost.
TEST_F(TraceLogTest, FirstOpensOnTwoThreadsAtOnceKeepTheWinnersTag) {
    constexpr int kRounds = 40;
    constexpr int kOpeners = 4;
    for (int round = 0; round < kRounds; ++round) {
        const fs::path file = dir_ / ("race" + std::to_string(round) + ".log");
        CLogFile log;
        std::atomic<int> ready{0};
        std::atomic<int> winner{-1};
        std::atomic<bool> done{false};
        std::vector<std::thread> openers;
        for (int i = 0; i < kOpeners; ++i)
            openers.emplace_back([&, i] {
                // Tags longer than a short string's own room: a torn one would be on the heap.
                const std::string tag = "OPENER-" + std::string(24, static_cast<char>('a' + i));
                ++ready;
                // The four openers and the writer spin until all five are ready, so the opens
                // start together while the writer races them.
                while (ready < kOpeners + 1) {
                }
                // Open returns 1 only to the thread whose open took effect.
                if (log.Open(file.c_str(), tag.c_str(), 1) == 1) winner = i;
            });
        std::thread writer([&] {
            ++ready;
            while (!done)
                if (log.IsOpen()) log.WriteLine("line");
        });
        for (std::thread& t : openers) t.join();
        // Written after every open, so the file has at least one line to check even if the writer
        // never saw the log open.
        log.WriteLine("last");
        done = true;
        writer.join();
        ASSERT_GE(winner.load(), 0) << "round " << round;
        // Spaces on both sides, so a tag cut short or mixed with another fails the match.
        const std::string tag = " OPENER-" + std::string(24, static_cast<char>('a' + winner)) + " ";
        for (const std::string& line : lines(file))
            ASSERT_NE(line.find(tag), std::string::npos) << "round " << round << ": " << line;
    }
}

}  // namespace
