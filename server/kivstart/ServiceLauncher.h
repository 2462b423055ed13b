// kivstart, the service that brings the device layer up at boot: it starts, from its own directory, the
// keyboard set-up utility KIVTORVA and waits for it, then the UPS monitor KIVUPSBG, then the device server
// KIVCTRL, and reports the service running. Stopping the service closes the server's window. It talks to
// the programs it starts only through that window.
//
// The service manager is the platform's (platform/service/Service.h): systemd, or a recording one in
// tests. A program that is missing is passed over silently, but for the server: without it the service
// fails, reporting itself stopped with the error as its exit code before the process ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "platform/base/Handle.h"
#include "platform/service/Service.h"

class ServiceLauncher {
  public:
    static constexpr std::string_view kServiceName = "kivstart";
    // The launcher's own path must fit the buffer the launch paths are made in.
    static constexpr size_t kMaxLauncherPath = 119;
    // How long the launch waits for the keyboard set-up utility by default: a firmware update of every
    // keyboard takes minutes, a hung utility must not hold the boot for ever.
    static constexpr uint32_t kDefaultKeyboardWaitMs = 300'000;

    struct Options {
        // The launcher's own program file; the programs are started from its directory.
        std::filesystem::path programFile;
        uint32_t keyboardWaitMs = kDefaultKeyboardWaitMs;
        // Where a fatal error's lines go, and why the launch goes on without waiting.
        std::FILE* out = stdout;
        std::FILE* log = stderr;
        // How a fatal error ends the process (tests throw instead); by default _exit after a flush.
        std::function<void(int status)> endProcess;
    };

    explicit ServiceLauncher(Options options);
    ServiceLauncher(const ServiceLauncher&) = delete;
    ServiceLauncher& operator=(const ServiceLauncher&) = delete;

    // The program's entry: runs the service under the service manager until it has stopped. Returns the
    // process's exit status (ExitStatus of the service's exit code).
    int Run();

    void ServiceMain();
    void ServiceControlHandler(uint32_t control);
    bool ReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t serviceSpecificCode,
                             uint32_t checkPoint, uint32_t waitHint);
    // Starts the three programs; 1 when the server was started (else the process has ended).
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
    void Finish(uint32_t code);
    uint32_t State() const;
    void SetState(uint32_t state);

    Options options_;
    mutable std::mutex lock_;
    uint32_t state_ = plat::SERVICE_STOPPED;
    uint32_t exitCode_ = 0;
    plat::ServiceStatusHandle status_ = 0;
    plat::Handle stopEvent_ = plat::kNullHandle;
};
