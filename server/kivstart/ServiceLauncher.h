// kivstart, the service that brings the device layer up at boot: it starts, from its own directory, the
// keyboard set-up utility KIVTORVA and waits for it, then the UPS monitor KIVUPSBG, then the device server
// KIVCTRL, and reports the service running once the server serves (its window is there). Stopping the
// service closes the server's window. It talks to the programs it starts only through that window.
//
// The launcher speaks for the service: it keeps the programs it started, by their process handles, and
// nothing else. A stop closes the window of the server it started (or, with none, sends that server
// SIGTERM), sends the UPS monitor and a keyboard utility still running SIGTERM, and waits for all of them,
// killing whoever is still there after the stop's limit; the service then reports itself stopped. A
// server that ends on its own (it lost the simulated terminal, it found its runtime directory refused)
// ends the service too: said on standard error, the other programs stopped, the service stopped with
// exit code 1, for the service manager to restart it. A UPS monitor that ends on its own is said on
// standard error too (nothing else would answer a UPS alarm). The programs never hear the service manager:
// NOTIFY_SOCKET is kept from them.
//
// It starts nothing when its runtime directory is refused, when another launcher runs for it, or when
// a server already serves it; each is said on standard error, and the service stops with exit code 1.
//
// The service manager is the platform's (platform/service/Service.h): systemd, or a recording one in
// tests. A program that is missing is passed over silently, but for the server: without it the service
// fails, reporting itself stopped with the error as its exit code before the process ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/Handle.h"
#include "platform/service/Service.h"
#include "platform/ui/Ui.h"

class SingleInstanceLock;

class ServiceLauncher {
  public:
    static constexpr std::string_view kServiceName = "kivstart";
    // The launcher's own path must fit the buffer the launch paths are made in.
    static constexpr size_t kMaxLauncherPath = 119;
    // How long the launch waits for the keyboard set-up utility by default: a firmware update of every
    // keyboard takes minutes, a hung utility must not hold the boot for ever.
    static constexpr uint32_t kDefaultKeyboardWaitMs = 300'000;
    // How long the programs have to end once the service stops, before they are killed: the whole stop,
    // the simulated terminal's after it, fits in five seconds.
    static constexpr uint32_t kDefaultStopLimitMs = 3'500;
    // How long the start waits for the server to serve before it gives up on it.
    static constexpr uint32_t kDefaultServerStartLimitMs = 60'000;
    // The service's own failures (a refused start, a server that ended on its own): the service-specific
    // exit code, and the process's exit status.
    static constexpr uint32_t kServiceFailed = 1;

    struct Options {
        // The launcher's own program file; the programs are started from its directory.
        std::filesystem::path programFile;
        uint32_t keyboardWaitMs = kDefaultKeyboardWaitMs;
        uint32_t stopLimitMs = kDefaultStopLimitMs;
        uint32_t serverStartLimitMs = kDefaultServerStartLimitMs;
        // Where a fatal error's lines go, and why the launch goes on without waiting or stops.
        std::FILE* out = stdout;
        std::FILE* log = stderr;
        // How a fatal error ends the process (tests throw instead); by default _exit after a flush.
        std::function<void(int status)> endProcess;
    };

    explicit ServiceLauncher(Options options);
    ~ServiceLauncher();
    ServiceLauncher(const ServiceLauncher&) = delete;
    ServiceLauncher& operator=(const ServiceLauncher&) = delete;

    // The program's entry: runs the service under the service manager until it has stopped. Returns the
    // process's exit status (ExitStatus of the service's exit code).
    int Run();

    void ServiceMain();
    void ServiceControlHandler(uint32_t control);
    bool ReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t serviceSpecificCode,
                             uint32_t checkPoint, uint32_t waitHint);
    // Starts the three programs; 1 once the server serves. 0 when the start was refused or the server
    // ended (or never served) before: said on the log, whatever was started stopped again. When the
    // server cannot be started at all the process ends (FatalError).
    int LaunchPrograms();
    void StopServer();
    // The message and "Error number: <error>" on the output, the service reported stopped with the error
    // as its exit code, and the process ended with it.
    void FatalError(std::string_view message, uint32_t error);

    // The exit code of the service's last stopped report.
    uint32_t ExitCode() const;
    // A process exit status for an exit code: the code itself when it fits, else 1.
    static int ExitStatus(uint32_t code);

  private:
    // A program started and kept, by its name.
    struct Started {
        const char* name;
        plat::Handle process = plat::kNullHandle;
    };

    // Reports the service stopped with `code` (a service-specific code when `specific`).
    void Finish(uint32_t code, bool specific = false);
    uint32_t State() const;
    void SetState(uint32_t state);
    // A line on the log, flushed.
    void Say(const std::string& line) const;
    // The line of a started service: the programs it started and the server's process.
    void SayStarted() const;
    // Whether this launcher may start the programs for its runtime directory; when not, it said why.
    bool MayStart();
    // Starts a program of the launcher's directory, keeping its handle: 0 or the error.
    uint32_t Start(const char* name, plat::Handle& process);
    // Waits until the server serves (true), or ended or did not serve in time (false, said why).
    bool WaitUntilServing();
    // The window of the server this launcher started; 0 while there is none.
    plat::Hwnd ServerWindow() const;
    bool ServerEnded(uint32_t* exitCode = nullptr) const;
    // Ends every program still running (the server is asked by StopServer or has ended): SIGTERM to the
    // others, a wait up to the stop's limit, then SIGKILL for whoever is left, and the handles closed.
    void StopPrograms();

    Options options_;
    std::vector<std::string> environment_;  // the programs': the launcher's own without NOTIFY_SOCKET
    std::unique_ptr<SingleInstanceLock> launcherLock_;
    mutable std::mutex lock_;
    uint32_t state_ = plat::SERVICE_STOPPED;
    uint32_t exitCode_ = 0;
    plat::ServiceStatusHandle status_ = 0;
    plat::Handle stopEvent_ = plat::kNullHandle;
    std::vector<Started> started_;  // in the order started; guarded by lock_
    plat::Handle server_ = plat::kNullHandle;
    pid_t serverPid_ = 0;
    bool serverAsked_ = false;  // the stop asked the server to end
    bool stopping_ = false;     // the programs are being stopped: their ends are the stop's, not news
    plat::Handle upsMonitor_ = plat::kNullHandle;
    std::thread upsWatch_;  // says when the UPS monitor ends on its own
    plat::Handle serverEnded_ = plat::kNullHandle;
    std::thread serverWatch_;
};
