#include "platform/process/ProcessControl.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "ScratchDir.h"
#include "platform/process/ChildReaper.h"
#include "platform/testsupport/ManualClock.h"

namespace {

using namespace plat;

const std::string kHelper = VESK_PROCESS_TEST_HELPER;

// Real-time bound for things that happen by themselves (a child ending after a kill); never reached when
// the code works.
constexpr auto kPatience = std::chrono::seconds(10);

class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }

    // Starts the helper with `args` after its own name; the handle is closed by the fixture.
    Handle start(std::vector<std::string> args, const SpawnOptions& options = {}, pid_t* pid = nullptr) {
        args.insert(args.begin(), kHelper);
        Handle h = kNullHandle;
        EXPECT_EQ(spawnProcess(kHelper, args, options, h, pid), ERROR_SUCCESS);
        if (h != kNullHandle) handles_.push_back(h);
        return h;
    }

    // Waits for a child that ends by itself, with a real-time bound; returns its exit code.
    static uint32_t finish(Handle h) {
        EXPECT_EQ(waitProcess(h, 10'000), WAIT_OBJECT_0);
        uint32_t code = 0;
        EXPECT_EQ(getExitCodeProcess(h, code), ERROR_SUCCESS);
        return code;
    }

    // The helper's report, one string per record.
    static std::vector<std::string> readReport(const std::filesystem::path& file) {
        std::error_code ec;
        std::string all(std::filesystem::file_size(file, ec), '\0');
        if (ec) return {};
        std::ifstream(file, std::ios::binary).read(all.data(), static_cast<std::streamsize>(all.size()));
        std::vector<std::string> records;
        for (size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
            records.push_back(all.substr(start, end - start));
        return records;
    }

    void TearDown() override {
        for (Handle h : handles_) {
            if (pid_t pid = getProcessId(h); pid > 0 && processLiveness(pid) == ProcessLiveness::Alive)
                kill(pid, SIGKILL);
            closeHandle(h);
        }
    }

    // Waits until the process id is gone entirely: no process, not even a zombie.
    static bool vanishes(pid_t pid) {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (kill(pid, 0) == 0 || errno != ESRCH) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    ScratchDir scratch_;
    std::vector<Handle> handles_;
};

TEST_F(ProcessTest, ArgumentsArriveUnchangedWithoutAShell) {
    const auto out = scratch_ / "report";
    const std::string marker1 = (scratch_ / "by-subshell").string();
    const std::string marker2 = (scratch_ / "by-semicolon").string();
    const std::vector<std::string> args = {"two words",
                                           "",
                                           "  leading and trailing  ",
                                           "$(touch " + marker1 + ")",
                                           "; touch " + marker2,
                                           "`id`",
                                           "*",
                                           "'single' \"double\"",
                                           "back\\slash",
                                           "$HOME | cat > x",
                                           "tab\there",
                                           "ünïcödé"};
    std::vector<std::string> helperArgs = {"report", out.string()};
    helperArgs.insert(helperArgs.end(), args.begin(), args.end());

    EXPECT_EQ(finish(start(helperArgs)), 0u);

    const auto records = readReport(out);
    ASSERT_EQ(records.size(), 3 + args.size());
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(records[3 + i], "arg=" + args[i]) << i;
    EXPECT_FALSE(std::filesystem::exists(marker1));
    EXPECT_FALSE(std::filesystem::exists(marker2));
}

TEST_F(ProcessTest, ChildGetsItsDirectoryAndEnvironmentAndNoOtherDescriptors) {
    // A descriptor the caller left inheritable must still not reach the child.
    const int leaky = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    unsetenv("VESK_PROBE");

    const auto given = scratch_ / "given";
    SpawnOptions options;
    options.workingDirectory = scratch_.path();
    options.environment = std::vector<std::string>{"VESK_PROBE=value with = and blanks"};
    EXPECT_EQ(finish(start({"report", given.string()}, options)), 0u);

    const auto inherited = scratch_ / "inherited";
    EXPECT_EQ(finish(start({"report", inherited.string()})), 0u);
    close(leaky);

    EXPECT_EQ(readReport(given), (std::vector<std::string>{"cwd=" + scratch_.path().string(),
                                                           "probe=value with = and blanks", "fds="}));
    EXPECT_EQ(
        readReport(inherited),
        (std::vector<std::string>{"cwd=" + std::filesystem::current_path().string(), "probe-unset", "fds="}));
}

TEST_F(ProcessTest, ExitCodesOfNormalEndsAndSignals) {
    struct Case {
        std::vector<std::string> args;
        uint32_t code;
    };
    const Case cases[] = {
        {{"exit", "0"}, 0},
        {{"exit", "1"}, 1},
        {{"exit", "255"}, 255},
        {{"signal", "15"}, kExitCodeSignalled | SIGTERM},
        {{"signal", "9"}, kExitCodeSignalled | SIGKILL},
    };
    for (const auto& c : cases) EXPECT_EQ(finish(start(c.args)), c.code) << c.args[0] << " " << c.args[1];
}

TEST_F(ProcessTest, StartFailuresAreReportedWithTheirErrorAndLeaveNoHandle) {
    const auto text = scratch_ / "not-a-program";
    std::ofstream(text) << "just text\n";
    std::filesystem::permissions(text, std::filesystem::perms::owner_all);
    const auto unexecutable = scratch_ / "unexecutable";
    std::filesystem::copy_file(kHelper, unexecutable);
    std::filesystem::permissions(unexecutable,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    struct Case {
        std::filesystem::path program;
        std::vector<std::string> argv;
        uint32_t error;
        int cErrno;
    };
    const Case cases[] = {
        {"process_test_helper", {}, ERROR_INVALID_PARAMETER, EINVAL},  // relative: never searched
        {scratch_ / "missing", {}, ERROR_FILE_NOT_FOUND, ENOENT},
        {unexecutable, {}, ERROR_ACCESS_DENIED, EACCES},
        {text, {}, ERROR_BAD_EXE_FORMAT, ENOEXEC},
        {kHelper, {kHelper, std::string("nul\0inside", 10)}, ERROR_INVALID_PARAMETER, EINVAL},
    };
    const size_t before = openHandleCount();
    for (const auto& c : cases) {
        Handle h = 0x1234;
        pid_t pid = 99;
        errno = 0;
        EXPECT_EQ(spawnProcess(c.program, c.argv, {}, h, &pid), c.error) << c.program;
        EXPECT_EQ(errno, c.cErrno) << c.program;
        EXPECT_EQ(h, kNullHandle);
        EXPECT_EQ(pid, 0);
    }
    EXPECT_EQ(openHandleCount(), before);
}

TEST_F(ProcessTest, WaitTimesOutOnTheInjectedClockAndEndsWhenTheChildDies) {
    ScopedManualClock clock;
    pid_t pid = 0;
    const Handle h = start({"pause"}, {}, &pid);
    ASSERT_NE(h, kNullHandle);

    EXPECT_EQ(waitProcess(h, 0), WAIT_TIMEOUT);
    // The waiter takes its deadline when it starts, which this thread cannot see: step the clock until
    // the wait ends, and check that it did not end before its time had passed on the clock.
    const uint64_t start = clock->monotonicMs();
    auto waiter = std::async(std::launch::async, [h, &clock] {
        const uint32_t result = waitProcess(h, 5000);
        return std::pair(result, clock->monotonicMs());
    });
    while (waiter.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           clock->monotonicMs() - start < 600'000)
        clock->advance(100);
    const auto [result, endedAt] = waiter.get();
    EXPECT_EQ(result, WAIT_TIMEOUT);
    EXPECT_GE(endedAt - start, 5000u);
    uint32_t code = 0;
    EXPECT_EQ(getExitCodeProcess(h, code), ERROR_SUCCESS);
    EXPECT_EQ(code, STILL_ACTIVE);

    // Two waiters without a time-out both see the end; the status is collected once and kept.
    auto first = std::async(std::launch::async, [h] { return waitProcess(h, INFINITE); });
    auto second = std::async(std::launch::async, [h] { return waitProcess(h, INFINITE); });
    kill(pid, SIGKILL);
    ASSERT_EQ(first.wait_for(kPatience), std::future_status::ready);
    ASSERT_EQ(second.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(first.get(), WAIT_OBJECT_0);
    EXPECT_EQ(second.get(), WAIT_OBJECT_0);
    EXPECT_EQ(getExitCodeProcess(h, code), ERROR_SUCCESS);
    EXPECT_EQ(code, kExitCodeSignalled | SIGKILL);
    EXPECT_EQ(waitProcess(h, 0), WAIT_OBJECT_0);
}

TEST_F(ProcessTest, CallsOnAHandleThatIsNoProcessFail) {
    setLastError(0);
    EXPECT_EQ(waitProcess(kInvalidHandle, 0), WAIT_FAILED);
    EXPECT_EQ(getLastError(), ERROR_INVALID_HANDLE);
    uint32_t code = 0;
    EXPECT_EQ(getExitCodeProcess(kInvalidHandle, code), ERROR_INVALID_HANDLE);
    EXPECT_EQ(getProcessId(kInvalidHandle), 0);
    EXPECT_EQ(signalProcess(kInvalidHandle, SIGTERM), ERROR_INVALID_HANDLE);
}

// A signal through the handle reaches the child while it runs; once it has ended (and its id may be
// another process's) a signal is nothing, and no error.
TEST_F(ProcessTest, SignalReachesTheChildAndNothingOnceItEnded) {
    const Handle h = start({"pause"});
    ASSERT_NE(h, kNullHandle);
    EXPECT_EQ(signalProcess(h, SIGTERM), ERROR_SUCCESS);
    EXPECT_EQ(finish(h), kExitCodeSignalled | SIGTERM);
    EXPECT_EQ(signalProcess(h, SIGKILL), ERROR_SUCCESS);
}

TEST_F(ProcessTest, ClosedHandlesLeaveNoZombies) {
    // Ended but never waited for: the close reaps it on the spot.
    pid_t ended = 0;
    Handle h = kNullHandle;
    const std::vector<std::string> exitArgs = {kHelper, "exit", "3"};
    ASSERT_EQ(spawnProcess(kHelper, exitArgs, {}, h, &ended), ERROR_SUCCESS);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (processLiveness(ended) != ProcessLiveness::Dead && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(kill(ended, 0), 0) << "a zombie until someone reaps it";
    EXPECT_EQ(closeHandle(h), ERROR_SUCCESS);
    errno = 0;
    EXPECT_EQ(kill(ended, 0), -1);
    EXPECT_EQ(errno, ESRCH);

    // Still running at the close: the reaper collects it when it ends.
    pid_t running = 0;
    const std::vector<std::string> pauseArgs = {kHelper, "pause"};
    ASSERT_EQ(spawnProcess(kHelper, pauseArgs, {}, h, &running), ERROR_SUCCESS);
    EXPECT_EQ(closeHandle(h), ERROR_SUCCESS);
    EXPECT_GE(ChildReaper::instance().pendingCount(), 1u);
    EXPECT_EQ(processLiveness(running), ProcessLiveness::Alive) << "closing the handle does not stop it";
    kill(running, SIGKILL);
    EXPECT_TRUE(vanishes(running));
}

TEST_F(ProcessTest, LivenessTellsDeadFromAliveAndFromNotOurs) {
    EXPECT_EQ(processLiveness(getpid()), ProcessLiveness::Alive);
    EXPECT_EQ(processLiveness(0), ProcessLiveness::Unknown);
    EXPECT_EQ(processLiveness(-1), ProcessLiveness::Unknown);

    // A zombie is dead although kill() still finds it, and so is the id once it is reaped.
    pid_t pid = 0;
    const Handle h = start({"exit", "0"}, {}, &pid);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (processLiveness(pid) != ProcessLiveness::Dead && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(processLiveness(pid), ProcessLiveness::Dead);
    EXPECT_EQ(kill(pid, 0), 0);
    EXPECT_EQ(finish(h), 0u);
    EXPECT_EQ(processLiveness(pid), ProcessLiveness::Dead);
}

TEST_F(ProcessTest, ProcessOfAnotherUserIsAliveNotOurs) {
    if (geteuid() != 0) {
        // Pid 1 belongs to root wherever this runs, unless we own it ourselves.
        struct stat init {};
        if (stat("/proc/1", &init) != 0 || init.st_uid == geteuid())
            GTEST_SKIP() << "no process of another user";
        EXPECT_EQ(processLiveness(1), ProcessLiveness::AliveNotOurs);
        return;
    }
    // As root every process is ours: ask from a child that has become user nobody.
    const uint32_t code = finish(start({"liveness", std::to_string(getpid())}));
    if (code == 77) GTEST_SKIP() << "cannot change to user nobody here";
    EXPECT_EQ(code, 10u + static_cast<uint32_t>(ProcessLiveness::AliveNotOurs));
}

}  // namespace
