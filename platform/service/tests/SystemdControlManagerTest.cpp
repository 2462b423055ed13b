// The service host on systemd: status reports reach the manager's notify socket through the real
// sd_notify (NOTIFY_SOCKET pointed at a socket the test listens on), and a stop signal to the dispatcher
// becomes the stop control.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/UniqueFd.h"
#include "platform/base/WinError.h"
#include "platform/process/ProcessControl.h"
#include "platform/service/Service.h"

namespace {

using namespace plat;

// A datagram socket standing for systemd's notify socket, named by NOTIFY_SOCKET while it lives.
class FakeNotifySocket {
  public:
    FakeNotifySocket() {
        char pattern[] = "/tmp/vesk-notify-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        path_ = dir_ / "notify.sock";
        fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    }
    ~FakeNotifySocket() {
        ::unsetenv("NOTIFY_SOCKET");
        std::filesystem::remove_all(dir_);
    }
    bool bound() const { return bound_; }

    // Every notice that has arrived, waiting up to 10 s for the first.
    std::vector<std::string> received() {
        std::vector<std::string> notices;
        for (int timeout = 10'000;; timeout = 0) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, timeout) != 1) return notices;
            char buffer[512];
            const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
            if (n <= 0) return notices;
            notices.emplace_back(buffer, static_cast<size_t>(n));
        }
    }

  private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
    UniqueFd fd_;
    bool bound_ = false;
};

ServiceStatus status(uint32_t state, uint32_t accepted, uint32_t checkPoint, uint32_t waitHint,
                     uint32_t exitCode = 0) {
    ServiceStatus s;
    s.serviceType = SERVICE_WIN32_SHARE_PROCESS;
    s.currentState = state;
    s.controlsAccepted = accepted;
    s.win32ExitCode = exitCode;
    s.checkPoint = checkPoint;
    s.waitHint = waitHint;
    return s;
}

constexpr uint32_t kAll = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;

// A small service: starts, runs until its handler gets the stop control, stops with `exitCode`. The
// stop comes as SIGTERM to the dispatcher's thread, sent while the start is still pending, so the
// manager must keep it until the service accepts a stop.
struct SmallService {
    pthread_t dispatcher = ::pthread_self();
    uint32_t exitCode = 0;
    ServiceStatusHandle handle = 0;
    std::mutex lock;
    std::condition_variable stopped;
    bool stop = false;
    bool running = false;
    std::vector<uint32_t> controls;
    std::atomic<bool> controlBeforeRunning{false};

    void main() {
        handle = registerServiceCtrlHandler("small", [this](uint32_t control) {
            std::lock_guard guard(lock);
            if (!running) controlBeforeRunning = true;
            controls.push_back(control);
            setServiceStatus(handle, status(SERVICE_STOP_PENDING, 0, 1, 5000));
            stop = true;
            stopped.notify_all();
        });
        if (handle == 0) return;
        setServiceStatus(handle, status(SERVICE_START_PENDING, 0, 1, 5000));
        ::pthread_kill(dispatcher, SIGTERM);
        {
            std::lock_guard guard(lock);
            running = true;
            setServiceStatus(handle, status(SERVICE_RUNNING, kAll, 0, 0));
        }
        std::unique_lock guard(lock);
        if (stopped.wait_for(guard, std::chrono::seconds(20), [&] { return stop; }))
            setServiceStatus(handle, status(SERVICE_STOPPED, 0, 0, 0, exitCode));
    }
};

TEST(SystemdService, ReportsReachTheNotifySocketAndSigtermIsTheStopControl) {
    for (const uint32_t exitCode : {0u, 2u}) {
        SCOPED_TRACE(exitCode);
        FakeNotifySocket notify;
        ASSERT_TRUE(notify.bound());
        SmallService service;
        service.exitCode = exitCode;
        const std::vector<ServiceTableEntry> table{{"small", [&](auto) { service.main(); }}};
        ASSERT_TRUE(startServiceCtrlDispatcher(table)) << getLastError();

        EXPECT_EQ(service.controls, std::vector<uint32_t>{SERVICE_CONTROL_STOP});
        // The service's line on its stop names the signal and who sent it: here this process.
        EXPECT_EQ(serviceStopCause(),
                  "SIGTERM from " + processName(::getpid()) + " (pid " + std::to_string(::getpid()) + ")");
        EXPECT_FALSE(service.controlBeforeRunning)
            << "a stop reached the handler while the start was pending";
        const std::string stoppedText =
            exitCode == 0 ? "STOPPING=1\nSTATUS=Stopped" : "STOPPING=1\nSTATUS=Stopped with exit code 2";
        EXPECT_EQ(notify.received(), (std::vector<std::string>{
                                         "STATUS=Starting (check point 1)\nEXTEND_TIMEOUT_USEC=5000000",
                                         "READY=1\nSTATUS=Running",
                                         "STOPPING=1\nSTATUS=Stopping\nEXTEND_TIMEOUT_USEC=5000000",
                                         stoppedText,
                                     }));
    }
}

// Without NOTIFY_SOCKET the same service runs as a plain program: the stop signal still stops it.
TEST(SystemdService, RunsAsAPlainProgramWithoutAManager) {
    ::unsetenv("NOTIFY_SOCKET");
    SmallService service;
    const std::vector<ServiceTableEntry> table{{"small", [&](auto) { service.main(); }}};
    ASSERT_TRUE(startServiceCtrlDispatcher(table)) << getLastError();
    EXPECT_EQ(service.controls, std::vector<uint32_t>{SERVICE_CONTROL_STOP});
}

TEST(SystemdService, HandlersAndReportsNeedARunningDispatch) {
    EXPECT_EQ(registerServiceCtrlHandler("small", [](uint32_t) {}), 0u);
    EXPECT_EQ(getLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    EXPECT_FALSE(setServiceStatus(1, status(SERVICE_RUNNING, kAll, 0, 0)));
    EXPECT_FALSE(startServiceCtrlDispatcher({}));

    ServiceStatusHandle other = 1;
    const std::vector<ServiceTableEntry> table{
        {"small", [&](auto) { other = registerServiceCtrlHandler("another", [](uint32_t) {}); }}};
    ASSERT_TRUE(startServiceCtrlDispatcher(table));
    EXPECT_EQ(other, 0u);
}

}  // namespace
