// kivstart against the recording control manager: the reports in their order for start, pause,
// continue and stop, the launch order and the wait for the keyboard set-up utility (bounded, on the
// injected clock), missing programs, a server that cannot start, never serves or ends on its own, a
// start refused while a server or another launcher holds the runtime directory, and the stop reaching
// the server window and ending every program started. The programs are stand-ins copied into a scratch
// directory under the programs' names; the server's stand-in makes the server window.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/requests/RequestEnvelope.h"
#include "platform/process/ProcessControl.h"
#include "platform/testsupport/ManualClock.h"
#include "platform/testsupport/RecordingControlManager.h"
#include "platform/ui/Ui.h"
#include "server/SingleInstanceLock.h"
#include "server/kivstart/ServiceLauncher.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plat::ServiceStatus;

// A scratch directory of this test program, also its windows' runtime directory.
class TestDirectory {
  public:
    TestDirectory() {
        std::string pattern = "/tmp/vesk-kivstart-" + std::to_string(::getpid()) + "-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TestDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

const fs::path& runtimeDirectory() {
    static TestDirectory directory;
    return directory.path();
}

// The launcher's directory, with stand-ins for the named programs.
class LaunchDirectory {
  public:
    explicit LaunchDirectory(std::initializer_list<const char*> programs) {
        for (const char* name : programs) fs::copy_file(VESK_LAUNCHED_PROGRAM, dir_.path() / name);
    }
    fs::path launcher() const { return dir_.path() / "kivstart"; }
    void hang(const char* program) const { std::ofstream(dir_.path() / (std::string(program) + ".hang")); }

    struct Line {
        std::string name;
        std::string pid;
        std::string notify;  // "notify" when NOTIFY_SOCKET reached the program, else "-"
    };
    std::vector<Line> lines() const {
        std::vector<Line> all;
        std::ifstream log(dir_.path() / "launched.log");
        for (Line line; log >> line.name >> line.pid >> line.notify;) all.push_back(line);
        return all;
    }
    // The programs that started, in their order.
    std::vector<std::string> launched() const {
        std::vector<std::string> names;
        for (const Line& line : lines())
            if (line.pid != "closed") names.push_back(line.name);
        return names;
    }
    pid_t pidOf(const std::string& program) const {
        for (const Line& line : lines())
            if (line.name == program && line.pid != "closed") return std::stoi(line.pid);
        return 0;
    }
    // Whether the server's stand-in got WM_CLOSE.
    bool serverClosed() const {
        for (const Line& line : lines())
            if (line.name == "KIVCTRL" && line.pid == "closed") return true;
        return false;
    }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(dir_.path() / name) << text;
    }
    bool eventuallyLaunched(size_t count) const {
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
            if (launched().size() >= count) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

  private:
    TestDirectory dir_;
};

// A file standing for standard output or error.
class Capture {
  public:
    Capture() : file_(std::tmpfile()) {}
    ~Capture() { std::fclose(file_); }
    std::FILE* file() const { return file_; }
    std::string text() const {
        std::fflush(file_);
        std::rewind(file_);
        std::ostringstream all;
        for (int c; (c = std::fgetc(file_)) != EOF;) all.put(static_cast<char>(c));
        return all.str();
    }

  private:
    std::FILE* file_;
};

struct ProcessEnded {
    int status;
};

constexpr uint32_t kAll = 7;

ServiceStatus report(uint32_t state, uint32_t checkPoint, uint32_t waitHint, uint32_t exitCode = 0,
                     uint32_t specific = 0) {
    ServiceStatus s;
    s.serviceSpecificExitCode = specific;
    s.serviceType = 32;
    s.currentState = state;
    s.controlsAccepted = state == plat::SERVICE_START_PENDING ? 0 : kAll;
    s.win32ExitCode = exitCode;
    s.checkPoint = checkPoint;
    s.waitHint = waitHint;
    return s;
}

// The service's own failure: stopped with the service-specific code 1.
const ServiceStatus kFailed = report(plat::SERVICE_STOPPED, 0, 0, plat::ERROR_SERVICE_SPECIFIC_ERROR, 1);

// A process that ended and was reaped, or was never there: gone for good.
bool gone(pid_t pid) {
    return pid > 0 && plat::processLiveness(pid) == plat::ProcessLiveness::Dead;
}

// The processes whose program lies in `directory` (a stand-in may be ended before it notes itself).
std::vector<pid_t> runningFrom(const fs::path& directory) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && exe.parent_path() == directory) found.push_back(std::stoi(name));
    }
    return found;
}

const std::vector<ServiceStatus> kStart{report(plat::SERVICE_START_PENDING, 1, 5000),
                                        report(plat::SERVICE_START_PENDING, 2, 5000),
                                        report(plat::SERVICE_RUNNING, 0, 0)};

class ServiceLauncherTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ::setenv("VESK_RUNTIME_DIR", runtimeDirectory().c_str(), 1); }

    ServiceLauncher::Options options(const LaunchDirectory& dir) {
        ServiceLauncher::Options o;
        o.programFile = dir.launcher();
        o.out = out_.file();
        o.log = log_.file();
        o.endProcess = [](int status) { throw ProcessEnded{status}; };
        return o;
    }

    plat::RecordingControlManager manager_;
    Capture out_;
    Capture log_;
};

// The whole life of the service: the reports of start, pause, continue, an interrogation, a shutdown
// (nothing) and stop in their order; the keyboard utility ran first, running was reported only once the
// server's window was there, the programs never saw the service manager's socket, and the stop closed
// the window of the server and waited for its end.
TEST_F(ServiceLauncherTest, ReportsEveryStepInOrderAndTheStopClosesTheServerWindow) {
    LaunchDirectory dir{"KIVTORVA", "KIVUPSBG", "KIVCTRL"};
    dir.hang("KIVUPSBG");  // runs, as the monitor does, until the stop
    ::setenv("NOTIFY_SOCKET", "/nonexistent/notify", 1);
    ServiceLauncher launcher(options(dir));
    ::unsetenv("NOTIFY_SOCKET");
    int status = -1;
    std::thread service([&] { status = launcher.Run(); });
    ASSERT_TRUE(manager_.waitForReports(3));
    EXPECT_EQ(manager_.reports(), kStart);
    const pid_t server = dir.pidOf("KIVCTRL");
    const plat::Hwnd window = plat::findWindow(kServerWindowClass, kServerWindowTitle);
    uint32_t owner = 0;
    plat::getWindowThreadProcessId(window, &owner);
    EXPECT_EQ(static_cast<pid_t>(owner), server) << "running before the server's window was there";
    // The UPS monitor, started before the server, may note itself after the server served.
    ASSERT_TRUE(dir.eventuallyLaunched(3));
    const std::vector<std::string> launched = dir.launched();
    ASSERT_EQ(launched.size(), 3u);
    EXPECT_EQ(launched.front(), "KIVTORVA") << "the keyboard utility is waited for before the others start";
    for (const auto& line : dir.lines()) EXPECT_EQ(line.notify, "-") << line.name << " got NOTIFY_SOCKET";

    manager_.cause = "SIGTERM from systemd (pid 1)";
    for (const uint32_t control :
         {plat::SERVICE_CONTROL_PAUSE, plat::SERVICE_CONTROL_CONTINUE, plat::SERVICE_CONTROL_INTERROGATE,
          plat::SERVICE_CONTROL_SHUTDOWN, plat::SERVICE_CONTROL_STOP})
        ASSERT_TRUE(manager_.control(control));
    service.join();
    EXPECT_EQ(status, 0);

    std::vector<ServiceStatus> expected = kStart;
    expected.insert(expected.end(),
                    {report(plat::SERVICE_PAUSED, 1, 1000), report(plat::SERVICE_PAUSED, 0, 0),
                     report(plat::SERVICE_RUNNING, 1, 1000), report(plat::SERVICE_RUNNING, 0, 0),
                     report(plat::SERVICE_RUNNING, 0, 0), report(plat::SERVICE_STOP_PENDING, 1, 5000),
                     report(plat::SERVICE_STOPPED, 0, 0)});
    EXPECT_EQ(manager_.reports(), expected);
    EXPECT_TRUE(dir.serverClosed()) << "the server window got no WM_CLOSE";
    EXPECT_TRUE(gone(server)) << "stopped before the server ended";
    // The journal gets the start and the stop with its cause, each once.
    EXPECT_EQ(log_.text(),
              "kivstart: the service runs: it started KIVTORVA, KIVUPSBG and KIVCTRL; the device "
              "server KIVCTRL (pid " +
                  std::to_string(server) +
                  ") serves\n"
                  "kivstart: the service stops on SIGTERM from systemd (pid 1): the server's window "
                  "is closed and the programs it started are ended\n");
}

// The keyboard utility and the UPS monitor may be missing: the others start as ever, the service runs,
// and the stop reports stopped with exit code 0.
TEST_F(ServiceLauncherTest, MissingUtilitiesArePassedOver) {
    const std::vector<std::vector<const char*>> cases{
        {"KIVUPSBG", "KIVCTRL"}, {"KIVTORVA", "KIVCTRL"}, {"KIVCTRL"}};
    for (const auto& present : cases) {
        SCOPED_TRACE(present.size());
        plat::RecordingControlManager manager;
        LaunchDirectory dir{};
        for (const char* name : present)
            fs::copy_file(VESK_LAUNCHED_PROGRAM, dir.launcher().parent_path() / name);
        ServiceLauncher launcher(options(dir));
        std::thread service([&] { launcher.Run(); });
        ASSERT_TRUE(manager.waitForReports(3));
        EXPECT_TRUE(dir.eventuallyLaunched(present.size()));
        EXPECT_EQ(dir.launched().size(), present.size());
        manager.control(plat::SERVICE_CONTROL_STOP);
        service.join();
        std::vector<ServiceStatus> expected = kStart;
        expected.insert(expected.end(),
                        {report(plat::SERVICE_STOP_PENDING, 1, 5000), report(plat::SERVICE_STOPPED, 0, 0)});
        EXPECT_EQ(manager.reports(), expected);
        EXPECT_TRUE(dir.serverClosed());
        EXPECT_EQ(out_.text(), "");
    }
}

// A server that cannot start ends the process with the error, after reporting the service stopped with
// it and ending the UPS monitor it had started; a launcher path too long for the launch paths does the
// same, with a message that says so.
TEST_F(ServiceLauncherTest, AFatalErrorReportsStoppedWithTheErrorBeforeTheEnd) {
    LaunchDirectory dir{"KIVTORVA", "KIVUPSBG"};
    dir.hang("KIVUPSBG");
    ServiceLauncher launcher(options(dir));
    try {
        launcher.Run();
        ADD_FAILURE() << "the process went on without its server";
    } catch (const ProcessEnded& ended) {
        EXPECT_EQ(ended.status, 2);
    }
    EXPECT_EQ(out_.text(), "In StartServiceCtrlDispatcher\nError number: 2\n");
    EXPECT_EQ(manager_.reports(),
              (std::vector<ServiceStatus>{kStart[0], kStart[1], report(plat::SERVICE_STOPPED, 0, 0, 2)}));
    EXPECT_EQ(runningFrom(dir.launcher().parent_path()), std::vector<pid_t>{}) << "the UPS monitor was left";

    plat::RecordingControlManager manager;
    ServiceLauncher::Options deep = options(dir);
    deep.programFile = "/" + std::string(ServiceLauncher::kMaxLauncherPath, 'd') + "/kivstart";
    ServiceLauncher far(deep);
    try {
        far.Run();
        ADD_FAILURE() << "a path that does not fit was cut";
    } catch (const ProcessEnded& ended) {
        EXPECT_EQ(ended.status, 206);
    }
    EXPECT_NE(out_.text().find("longer than 119 characters"), std::string::npos) << out_.text();
    EXPECT_EQ(manager.reports().back(), report(plat::SERVICE_STOPPED, 0, 0, 206));
}

// A server that ends before it serves, one that never serves, and one that ends on its own while the
// service runs: the service says so, ends the UPS monitor it started, never reports running after the
// end, and stops with the service-specific exit code 1 (exit status 1), for the manager to restart it.
TEST_F(ServiceLauncherTest, AServerThatEndsOnItsOwnEndsTheServiceAndItsPrograms) {
    enum class How { ExitsAtOnce, NeverServes, KilledWhileServing };
    struct Case {
        How how;
        std::string said;
    };
    const std::vector<Case> cases{
        {How::ExitsAtOnce,
         "kivstart: the device server KIVCTRL ended with status 1 before it served; the "
         "service does not start\n"},
        {How::NeverServes,
         "kivstart: the device server KIVCTRL does not serve after 0 s; the service does "
         "not start\n"},
        {How::KilledWhileServing,
         "kivstart: the device server KIVCTRL ended on its own on SIGKILL; the "
         "service stops\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        plat::RecordingControlManager manager;
        Capture log;
        LaunchDirectory dir{"KIVUPSBG", "KIVCTRL"};
        dir.hang("KIVUPSBG");
        if (c.how == How::ExitsAtOnce) dir.write("KIVCTRL.exit", "1");
        if (c.how == How::NeverServes) dir.hang("KIVCTRL");
        ServiceLauncher::Options o = options(dir);
        o.log = log.file();
        if (c.how == How::NeverServes) o.serverStartLimitMs = 300;
        ServiceLauncher launcher(o);
        int status = -1;
        std::thread service([&] { status = launcher.Run(); });
        std::string said = c.said;
        if (c.how == How::KilledWhileServing) {
            ASSERT_TRUE(manager.waitForReports(3));
            const pid_t server = dir.pidOf("KIVCTRL");
            // It ran: the line of its start comes first.
            said =
                "kivstart: the service runs: it started KIVUPSBG and KIVCTRL; the device server KIVCTRL "
                "(pid " +
                std::to_string(server) + ") serves\n" + said;
            ::kill(server, SIGKILL);
        }
        service.join();
        EXPECT_EQ(status, 1);
        std::vector<ServiceStatus> expected{kStart[0], kStart[1]};
        if (c.how == How::KilledWhileServing)
            expected.insert(expected.end(), {kStart[2], report(plat::SERVICE_STOP_PENDING, 1,
                                                               ServiceLauncher::kDefaultStopLimitMs + 1000)});
        expected.push_back(kFailed);
        EXPECT_EQ(manager.reports(), expected);
        EXPECT_EQ(log.text(), said);
        EXPECT_EQ(runningFrom(dir.launcher().parent_path()), std::vector<pid_t>{}) << "a program was left";
    }
}

// A UPS monitor that ends while the service runs is said (nothing else would answer a UPS alarm from
// then on); its end by the stop is not.
TEST_F(ServiceLauncherTest, AUpsMonitorThatEndsWhileTheServiceRunsIsSaid) {
    LaunchDirectory dir{"KIVUPSBG", "KIVCTRL"};
    dir.hang("KIVUPSBG");
    ServiceLauncher launcher(options(dir));
    std::thread service([&] { launcher.Run(); });
    ASSERT_TRUE(manager_.waitForReports(3));
    ASSERT_TRUE(dir.eventuallyLaunched(2));
    ::kill(dir.pidOf("KIVUPSBG"), SIGKILL);
    const std::string said =
        "kivstart: the service runs: it started KIVUPSBG and KIVCTRL; the device server "
        "KIVCTRL (pid " +
        std::to_string(dir.pidOf("KIVCTRL")) +
        ") serves\n"
        "kivstart: the UPS monitor KIVUPSBG ended on its own on SIGKILL; UPS alarms go "
        "unanswered until the service restarts\n";
    for (auto end = std::chrono::steady_clock::now() + 20s;
         log_.text() != said && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(log_.text(), said);
    manager_.control(plat::SERVICE_CONTROL_STOP);
    service.join();
    EXPECT_EQ(manager_.reports().back(), report(plat::SERVICE_STOPPED, 0, 0)) << "the service runs on";
    EXPECT_EQ(log_.text(), said +
                               "kivstart: the service stops on the service manager's stop: the server's "
                               "window is closed and the programs it started are ended\n")
        << "said once, and the stop after it";
}

// While a server serves the runtime directory, or another launcher runs for it, a launcher starts
// nothing: it says so and stops with the service-specific exit code 1.
TEST_F(ServiceLauncherTest, StartsNothingWhileAServerOrAnotherLauncherHoldsTheRuntimeDirectory) {
    struct Case {
        const char* lock;
        std::string said;
    };
    const std::string runtime = runtimeDirectory().string();
    const std::vector<Case> cases{
        {SingleInstanceLock::kFileName,
         "kivstart: a device server already serves " + runtime + "; this kivstart starts nothing\n"},
        {SingleInstanceLock::kLauncherFileName,
         "kivstart: another kivstart runs for " + runtime + "; this one starts nothing\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lock);
        plat::RecordingControlManager manager;
        Capture log;
        const SingleInstanceLock held(runtimeDirectory(), c.lock);
        ASSERT_EQ(held.state(), SingleInstanceLock::State::Held);
        LaunchDirectory dir{"KIVTORVA", "KIVUPSBG", "KIVCTRL"};
        ServiceLauncher::Options o = options(dir);
        o.log = log.file();
        ServiceLauncher launcher(o);
        EXPECT_EQ(launcher.Run(), 1);
        EXPECT_EQ(manager.reports(), (std::vector<ServiceStatus>{kStart[0], kStart[1], kFailed}));
        EXPECT_EQ(log.text(), c.said);
        EXPECT_EQ(dir.launched(), std::vector<std::string>{});
    }
}

// A keyboard utility that hangs holds the start only as long as the setting says: on the injected
// clock the launch waits, then says so and starts the others. The stop ends it with the others.
TEST_F(ServiceLauncherTest, TheWaitForTheKeyboardUtilityIsBounded) {
    LaunchDirectory dir{"KIVTORVA", "KIVUPSBG", "KIVCTRL"};
    dir.hang("KIVTORVA");
    dir.hang("KIVUPSBG");
    plat::ScopedManualClock clock;
    ServiceLauncher::Options o = options(dir);
    o.keyboardWaitMs = 60'000;
    ServiceLauncher launcher(o);
    std::thread service([&] { launcher.Run(); });
    ASSERT_TRUE(dir.eventuallyLaunched(1));
    const pid_t torva = dir.pidOf("KIVTORVA");
    ASSERT_NE(torva, 0);
    clock->advance(59'999);
    EXPECT_FALSE(manager_.waitForReports(3, 200ms)) << "the launch went on before its time";
    EXPECT_EQ(dir.launched().size(), 1u);
    clock->advance(1);
    // The start's beep keeps its second on the same clock.
    for (int i = 0; i < 2000 && !manager_.waitForReports(3, 10ms); ++i) clock->advance(250);
    ASSERT_TRUE(manager_.waitForReports(3));
    EXPECT_EQ(manager_.reports(), kStart);
    EXPECT_TRUE(dir.eventuallyLaunched(3));
    EXPECT_EQ(log_.text(),
              "kivstart: KIVTORVA still runs after 60 s; the start goes on without it\n"
              "kivstart: the service runs: it started KIVTORVA, KIVUPSBG and KIVCTRL; the device "
              "server KIVCTRL (pid " +
                  std::to_string(dir.pidOf("KIVCTRL")) + ") serves\n");
    manager_.control(plat::SERVICE_CONTROL_STOP);
    service.join();
    EXPECT_TRUE(gone(torva)) << "the stop left the keyboard utility running";
}

}  // namespace
