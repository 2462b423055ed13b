/*
 * Tests the program starter. chStartM7cDownload and chStart73Firmload build a command line and an
 * argument vector and hand them to the program launcher. On failure they answer 301 and log error
 * event 24201. The fixture puts in place a scratch install root with bin/, an error-event observer
 * and, through fakeLaunches, a launcher that records each launch. Both callbacks store into
 * vectors guarded by lock_. One test runs a real helper program instead, to see it started from
 * bin/ and gone without being waited for.
 */
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/channel/ProgramLauncher.h"
#include "core/channel/ProgramStarter.h"
#include "core/log/ErrorLog.h"
#include "platform/base/InstallRoot.h"
#include "platform/base/WinError.h"

namespace {

// One error event, its blocks copied out of the call.
struct Event {
    uint32_t id, major, minor;
    std::string module, object, data1, data2;
};

class StarterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        // TMPDIR is used only when it is set and non-empty. The pid in the name keeps test
        // processes running at the same time apart.
        std::string pattern =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/vesk-starter-" + std::to_string(getpid()) + "-XXXXXX";
        // An ASSERT failing in SetUp ends the test before its body runs.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        std::filesystem::create_directory(root_ / "bin");
        plat::setInstallRoot(root_);
        // The observer that was there before is kept so TearDown can put it back.
        previousObserver_ = clSetErrorEventObserver([this](const ErrorEvent& e) {
            auto text = [](const ErrorEvent::Block& b) {
                // A block with null data becomes an empty string, and its length is not read.
                return b.data ? std::string(static_cast<const char*>(b.data), b.length) : std::string();
            };
            std::lock_guard guard(lock_);
            events_.push_back({e.eventId, e.major, e.minor, e.module ? e.module : "", text(e.object),
                               text(e.data[0]), text(e.data[1])});
        });
    }

    void TearDown() override {
        clSetErrorEventObserver(previousObserver_);
        // An empty launcher undoes fakeLaunches, so a later test without a fake reaches the
        // system.
        chSetProgramLauncher({});
        plat::setInstallRoot({});
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Launches go to this test instead of the system, which answers `answer`.
    void fakeLaunches(LaunchResult answer) {
        chSetProgramLauncher([this, answer](const ProgramLaunch& launch) {
            std::lock_guard guard(lock_);
            launches_.push_back(launch);
            return answer;
        });
    }

    std::vector<ProgramLaunch> takeLaunches() {
        std::lock_guard guard(lock_);
        // std::exchange returns what was collected and leaves the vector empty. Each take
        // therefore sees only what happened since the last one.
        return std::exchange(launches_, {});
    }
    std::vector<Event> takeEvents() {
        std::lock_guard guard(lock_);
        return std::exchange(events_, {});
    }

    static std::string errnoBytes(int32_t value) {
        // The four bytes of the value in host byte order, the form in which the event's second
        // data block carries the C errno.
        return std::string(reinterpret_cast<const char*>(&value), 4);
    }

    void expectStartFailedEvent(const Event& e, uint32_t minor, const std::string& program,
                                const std::string& arguments, int cErrno) {
        EXPECT_EQ(e.id, 24201u);
        EXPECT_EQ(e.major, 301u);
        EXPECT_EQ(e.minor, minor);
        // The module text must begin with the source file name up to its first comma and must also
        // contain ", syscode,".
        EXPECT_EQ(e.module.substr(0, e.module.find(',')), "ProgramStarter.cpp");
        EXPECT_NE(e.module.find(", syscode,"), std::string::npos) << e.module;
        EXPECT_EQ(e.object, program);
        EXPECT_EQ(e.data1, arguments);
        EXPECT_EQ(e.data2, errnoBytes(cErrno));
    }

    std::filesystem::path root_;
    std::mutex lock_;
    std::vector<ProgramLaunch> launches_;
    std::vector<Event> events_;
    ErrorEventObserver previousObserver_;
};

using Words = std::vector<std::string>;

TEST_F(StarterTest, CommandLinesAndArgumentVectors) {
    // Every launch is answered as a success, so no case should log an event.
    fakeLaunches({true, 0, 0});
    const std::string longWord(300, 'd');
    // "-P 0 -S 1 -F " is 13 characters, so a 66-character name makes the arguments exactly 79
    // characters long.
    const std::string longestName(79 - std::strlen("-P 0 -S 1 -F "), 'n');
    struct Case {
        const char* what;
        std::function<int()> start;
        std::string commandLine;
        std::string program;  // file name in bin/
        Words argv;
    };
    // The cases show these rules. Empty or null debugger text means no debugger. Blank debugger
    // text means CVW.EXE. Otherwise the debugger is the first word, cut to 255 characters. The
    // file name's trailing blanks stay in the command line without a debugger but never reach
    // argv.
    const Case cases[] = {
        {"font loader",
         [] { return chStartM7cDownload(2, 17, ""); },
         "KIVM7CLD.EXE -P 17 -S 2 -C",
         "KIVM7CLD",
         {"KIVM7CLD.EXE", "-P", "17", "-S", "2", "-C"}},
        {"no debugger text",
         [] { return chStartM7cDownload(2, 17, nullptr); },
         "KIVM7CLD.EXE -P 17 -S 2 -C",
         "KIVM7CLD",
         {"KIVM7CLD.EXE", "-P", "17", "-S", "2", "-C"}},
        {"blank debugger text",
         [] { return chStartM7cDownload(2, 17, "  "); },
         "CVW.EXE KIVM7CLD.EXE -P 17 -S 2 -C",
         "CVW",
         {"CVW.EXE", "KIVM7CLD.EXE", "-P", "17", "-S", "2", "-C"}},
        {"firmware loader",
         [] { return chStart73Firmload(1, 0, "f.dat", ""); },
         "KIVFLD73.EXE -P 0 -S 1 -F f.dat",
         "KIVFLD73",
         {"KIVFLD73.EXE", "-P", "0", "-S", "1", "-F", "f.dat"}},
        {"debugger: first word after the blanks, the rest unused",
         [] { return chStartM7cDownload(3, 4, "   dbg -g  -x "); },
         "dbg KIVM7CLD.EXE -P 4 -S 3 -C",
         "dbg",
         {"dbg", "KIVM7CLD.EXE", "-P", "4", "-S", "3", "-C"}},
        {"debugger word cut to 255",
         [&] { return chStartM7cDownload(2, 17, longWord.c_str()); },
         std::string(255, 'd') + " KIVM7CLD.EXE -P 17 -S 2 -C",
         std::string(255, 'd'),
         {std::string(255, 'd'), "KIVM7CLD.EXE", "-P", "17", "-S", "2", "-C"}},
        {"trailing blanks kept without a debugger",
         [] { return chStart73Firmload(1, 0, "f.dat  ", nullptr); },
         "KIVFLD73.EXE -P 0 -S 1 -F f.dat  ",
         "KIVFLD73",
         {"KIVFLD73.EXE", "-P", "0", "-S", "1", "-F", "f.dat"}},
        {"trailing blanks removed under a debugger",
         [] { return chStart73Firmload(1, 0, "f.dat  ", "dbg"); },
         "dbg KIVFLD73.EXE -P 0 -S 1 -F f.dat",
         "dbg",
         {"dbg", "KIVFLD73.EXE", "-P", "0", "-S", "1", "-F", "f.dat"}},
        {"shell characters stay in their word",
         [] { return chStart73Firmload(1, 0, "$(x);`y`|z", nullptr); },
         "KIVFLD73.EXE -P 0 -S 1 -F $(x);`y`|z",
         "KIVFLD73",
         {"KIVFLD73.EXE", "-P", "0", "-S", "1", "-F", "$(x);`y`|z"}},
        {"79 characters of arguments",
         [&] { return chStart73Firmload(1, 0, longestName.c_str(), nullptr); },
         "KIVFLD73.EXE -P 0 -S 1 -F " + longestName,
         "KIVFLD73",
         {"KIVFLD73.EXE", "-P", "0", "-S", "1", "-F", longestName}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.start(), 0);
        const auto launches = takeLaunches();
        // Each start must make exactly one launch, and takeLaunches empties the list for the next
        // case.
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0].commandLine, c.commandLine);
        EXPECT_EQ(launches[0].argv, c.argv);
        // Even the debugger is looked up in bin/, under its word without any .EXE.
        EXPECT_EQ(launches[0].program, root_ / "bin" / c.program);
    }
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(StarterTest, FailedStartsAnswer301AndLogTheirEvent) {
    // One character longer than longestName above: 13 + 67 = 80, the first length that is refused.
    const std::string tooLong(80 - std::strlen("-P 0 -S 1 -F "), 'n');
    struct Case {
        const char* what;
        LaunchResult answer;
        std::function<int()> start;
        bool launched;
        uint32_t minor;
        std::string program, arguments;
        int cErrno;
    };
    // Cases whose `launched` is false are refused before the launcher is called. They still log
    // the event, with their own minor code and errno.
    const Case cases[] = {
        {"the system refuses",
         {false, plat::ERROR_ACCESS_DENIED, EACCES},
         [] { return chStartM7cDownload(2, 17, ""); },
         true,
         plat::ERROR_ACCESS_DENIED,
         "KIVM7CLD.EXE",
         "-P 17 -S 2 -C",
         EACCES},
        {"failure without an error number",
         {false, 0, 0},
         [] { return chStart73Firmload(1, 0, "f.dat", ""); },
         true,
         0,
         "KIVFLD73.EXE",
         "-P 0 -S 1 -F f.dat",
         0},
        {"under a debugger: the debugger is the program",
         {false, plat::ERROR_FILE_NOT_FOUND, ENOENT},
         [] { return chStartM7cDownload(2, 17, " "); },
         true,
         plat::ERROR_FILE_NOT_FOUND,
         "CVW.EXE",
         "KIVM7CLD.EXE -P 17 -S 2 -C",
         ENOENT},
        {"a debugger outside the install tree",
         {true, 0, 0},
         [] { return chStartM7cDownload(2, 17, "/usr/bin/gdb"); },
         false,
         plat::ERROR_INVALID_NAME,
         "/usr/bin/gdb",
         "KIVM7CLD.EXE -P 17 -S 2 -C",
         EINVAL},
        {"a file name past 79 characters is refused, not cut",
         {true, 0, 0},
         [&] { return chStart73Firmload(1, 0, tooLong.c_str(), ""); },
         false,
         plat::ERROR_FILENAME_EXCED_RANGE,
         "KIVFLD73.EXE",
         "-P 0 -S 1 -F " + tooLong,
         ENAMETOOLONG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake is put in place for each case, so each case's answer is the one the launcher
        // returns.
        fakeLaunches(c.answer);
        EXPECT_EQ(c.start(), 301);
        EXPECT_EQ(takeLaunches().size(), c.launched ? 1u : 0u);
        const auto events = takeEvents();
        ASSERT_EQ(events.size(), 1u);
        expectStartFailedEvent(events[0], c.minor, c.program, c.arguments, c.cErrno);
    }
}

TEST_F(StarterTest, MissingProgramFailsThroughTheSystem) {
    // No fake is set and bin/ is empty, so the real launch fails and reports file not found.
    EXPECT_EQ(chStartM7cDownload(2, 17, ""), 301);
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    expectStartFailedEvent(events[0], plat::ERROR_FILE_NOT_FOUND, "KIVM7CLD.EXE", "-P 17 -S 2 -C", ENOENT);
}

TEST_F(StarterTest, StartsTheProgramFromTheBinDirectoryAndLeavesNoZombie) {
    // The helper is installed as KIVFLD73 without an extension, the name the starter looks for in
    // bin/.
    std::filesystem::copy_file(VESK_STARTER_TEST_PROGRAM, root_ / "bin" / "KIVFLD73");
    EXPECT_EQ(chStart73Firmload(1, 0, "f.dat", nullptr), 0);

    // The program writes its report and ends by itself; wait for it with a generous real-time bound.
    const auto report = root_ / "started.out";
    // One deadline covers both waits below, the wait for the report and the wait for the process
    // to be gone.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(std::filesystem::exists(report));

    std::string all(std::filesystem::file_size(report), '\0');
    std::ifstream(report, std::ios::binary).read(all.data(), static_cast<std::streamsize>(all.size()));
    Words records;
    // Only pieces ended by a NUL are taken. Each record the helper writes ends with one, so no
    // empty record is left at the end.
    for (size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
        records.push_back(all.substr(start, end - start));
    ASSERT_FALSE(records.empty());
    // The helper writes its own pid as the first record and its argv after it.
    const pid_t pid = std::stoi(records[0]);
    EXPECT_EQ(Words(records.begin() + 1, records.end()),
              (Words{"KIVFLD73.EXE", "-P", "0", "-S", "1", "-F", "f.dat"}));

    // Nobody waits for it, yet once it has ended its id is gone entirely, not left as a zombie.
    while ((kill(pid, 0) == 0 || errno != ESRCH) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // errno is cleared so the check below reads the value set by this kill alone.
    errno = 0;
    EXPECT_EQ(kill(pid, 0), -1);
    // kill succeeds on a zombie, so ESRCH shows the process was reaped and not only ended.
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(takeEvents().empty());
}

}  // namespace
