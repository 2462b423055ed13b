// kivstart against the recording control manager: the reports in their order for start, pause,
// continue and stop, the launch order and the wait for the keyboard set-up utility (bounded, on the
// injected clock), missing programs, a server that cannot start, and the stop reaching the server
// window. The programs are stand-ins copied into a scratch directory under the programs' names.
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
#include "platform/base/ManualClock.h"
#include "platform/service/tests/RecordingControlManager.h"
#include "platform/ui/Ui.h"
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

    // The programs that started, in their order, and their process ids.
    std::vector<std::string> launched() const {
        std::vector<std::string> names;
        std::ifstream log(dir_.path() / "launched.log");
        std::string name;
        pid_t pid = 0;
        while (log >> name >> pid) names.push_back(name);
        return names;
    }
    pid_t pidOf(const std::string& program) const {
        std::ifstream log(dir_.path() / "launched.log");
        std::string name;
        pid_t pid = 0;
        while (log >> name >> pid)
            if (name == program) return pid;
        return 0;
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

ServiceStatus report(uint32_t state, uint32_t checkPoint, uint32_t waitHint, uint32_t exitCode = 0) {
    ServiceStatus s;
    s.serviceType = 32;
    s.currentState = state;
    s.controlsAccepted = state == plat::SERVICE_START_PENDING ? 0 : kAll;
    s.win32ExitCode = exitCode;
    s.checkPoint = checkPoint;
    s.waitHint = waitHint;
    return s;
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
// (nothing) and stop in their order; the keyboard utility ran first, and the stop closed the window of
// the server.
TEST_F(ServiceLauncherTest, ReportsEveryStepInOrderAndTheStopClosesTheServerWindow) {
    LaunchDirectory dir{"KIVTORVA", "KIVUPSBG", "KIVCTRL"};
    ServiceLauncher launcher(options(dir));
    int status = -1;
    std::thread service([&] { status = launcher.Run(); });
    ASSERT_TRUE(manager_.waitForReports(3));
    EXPECT_EQ(manager_.reports(), kStart);
    ASSERT_TRUE(dir.eventuallyLaunched(3));
    const std::vector<std::string> launched = dir.launched();
    EXPECT_EQ(launched.front(), "KIVTORVA") << "the keyboard utility is waited for before the others start";
    EXPECT_EQ(std::vector<std::string>(launched.begin() + 1, launched.end()).size(), 2u);

    // The server's window, in this process; its procedure notes WM_CLOSE.
    static bool closed = false;
    ASSERT_EQ(plat::registerClass(
                  kServerWindowClass,
                  [](plat::Hwnd h, uint32_t m, plat::WParam w, plat::LParam l) -> plat::LResult {
                      if (m == plat::WM_CLOSE) closed = true;
                      return m == plat::WM_CLOSE ? 0 : plat::defWindowProc(h, m, w, l);
                  },
                  4),
              0u);
    const plat::Hwnd window = plat::createWindow(kServerWindowClass, kServerWindowTitle, 0, 0, nullptr);
    ASSERT_NE(window, 0u);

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

    plat::Msg msg;
    while (plat::peekMessage(msg, 0, 0, 0, plat::PM_REMOVE)) plat::dispatchMessage(msg);
    EXPECT_TRUE(closed) << "the server window got no WM_CLOSE";
    plat::destroyWindow(window);
    plat::unregisterClass(kServerWindowClass);
}

// The keyboard utility and the UPS monitor may be missing: the others start as ever, the service runs,
// and a stop with no server window reports stopped with exit code 0.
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
        ASSERT_TRUE(dir.eventuallyLaunched(present.size()));
        EXPECT_EQ(dir.pidOf("KIVCTRL") != 0, true);
        manager.control(plat::SERVICE_CONTROL_STOP);
        service.join();
        std::vector<ServiceStatus> expected = kStart;
        expected.insert(expected.end(),
                        {report(plat::SERVICE_STOP_PENDING, 1, 5000), report(plat::SERVICE_STOPPED, 0, 0)});
        EXPECT_EQ(manager.reports(), expected);
        EXPECT_EQ(out_.text(), "");
    }
}

// A server that cannot start ends the process with the error, after reporting the service stopped with
// it; a launcher path too long for the launch paths does the same, with a message that says so.
TEST_F(ServiceLauncherTest, AFatalErrorReportsStoppedWithTheErrorBeforeTheEnd) {
    LaunchDirectory dir{"KIVTORVA", "KIVUPSBG"};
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

// A keyboard utility that hangs holds the start only as long as the setting says: on the injected
// clock the launch waits, then says so and starts the others.
TEST_F(ServiceLauncherTest, TheWaitForTheKeyboardUtilityIsBounded) {
    LaunchDirectory dir{"KIVTORVA", "KIVUPSBG", "KIVCTRL"};
    dir.hang("KIVTORVA");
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
    ASSERT_TRUE(dir.eventuallyLaunched(3));
    EXPECT_EQ(log_.text(), "kivstart: KIVTORVA still runs after 60 s; the start goes on without it\n");
    manager_.control(plat::SERVICE_CONTROL_STOP);
    service.join();
    ::kill(torva, SIGKILL);
}

}  // namespace
