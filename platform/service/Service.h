// The service host: how a program runs as a service of the system's service manager. The program hands
// the dispatcher its service's main function; the main function registers a control handler, reports
// its status (a state, the controls it accepts, an exit code, a check point and a wait hint while an
// operation is pending) and returns once it has reported itself stopped.
//
// Who plays the manager is the current control manager: systemd by default (SystemdControlManager.h:
// readiness, status and stopping through sd_notify, SIGTERM, SIGINT and SIGHUP as the stop control, the
// same run as a plain program when no manager listens), a recording one in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace plat {

// Service states.
inline constexpr uint32_t SERVICE_STOPPED = 1;
inline constexpr uint32_t SERVICE_START_PENDING = 2;
inline constexpr uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr uint32_t SERVICE_RUNNING = 4;
inline constexpr uint32_t SERVICE_CONTINUE_PENDING = 5;
inline constexpr uint32_t SERVICE_PAUSE_PENDING = 6;
inline constexpr uint32_t SERVICE_PAUSED = 7;

// Service types.
inline constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr uint32_t SERVICE_WIN32_SHARE_PROCESS = 0x20;

// Controls a service accepts (bits of controlsAccepted).
inline constexpr uint32_t SERVICE_ACCEPT_STOP = 1;
inline constexpr uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 2;
inline constexpr uint32_t SERVICE_ACCEPT_SHUTDOWN = 4;

// Controls the manager sends to the handler.
inline constexpr uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr uint32_t SERVICE_CONTROL_PAUSE = 2;
inline constexpr uint32_t SERVICE_CONTROL_CONTINUE = 3;
inline constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

// Errors of the service host.
inline constexpr uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr uint32_t ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
inline constexpr uint32_t ERROR_SERVICE_SPECIFIC_ERROR = 1066;

struct ServiceStatus {
    uint32_t serviceType = 0;
    uint32_t currentState = 0;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;  // ERROR_SERVICE_SPECIFIC_ERROR: see serviceSpecificExitCode
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;  // milliseconds

    bool operator==(const ServiceStatus&) const = default;
};

// The exit code a status stands for: the service-specific code when win32ExitCode says so.
inline uint32_t serviceExitCode(const ServiceStatus& status) {
    return status.win32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR ? status.serviceSpecificExitCode
                                                                : status.win32ExitCode;
}

// 0: no handle.
using ServiceStatusHandle = uint32_t;
// A service's main function, with the service's arguments (its name first).
using ServiceMainFunction = std::function<void(std::span<const std::string> arguments)>;
// A service's control handler: called with each control, on a thread other than the main function's.
using ServiceHandlerFunction = std::function<void(uint32_t control)>;

struct ServiceTableEntry {
    std::string name;
    ServiceMainFunction main;
};

class ServiceControlManager {
  public:
    virtual ~ServiceControlManager() = default;
    // Runs the table's services and returns once each main function has returned: 0, or an error
    // when the services cannot be run at all.
    virtual uint32_t startDispatcher(std::span<const ServiceTableEntry> services) = 0;
    // The handle for a service being dispatched, with its handler; 0 and an error when it is none.
    virtual ServiceStatusHandle registerHandler(std::string_view name, ServiceHandlerFunction handler,
                                                uint32_t& error) = 0;
    // Takes a status report: 0 or an error.
    virtual uint32_t setStatus(ServiceStatusHandle handle, const ServiceStatus& status) = 0;
    // Why the last stop control came, in words for the service's own line ("SIGTERM from systemd
    // (pid 1)"); empty when the manager does not say.
    virtual std::string stopCause() const { return {}; }
};

// The current control manager (systemd's unless a test installed another).
ServiceControlManager& serviceControlManager();
// Installs a manager for the whole process; nullptr restores systemd's. Returns the previous one. The
// caller keeps it alive while it is installed.
ServiceControlManager* setServiceControlManager(ServiceControlManager* replacement);

// Shorthands on the current manager; failures leave their error in getLastError().
bool startServiceCtrlDispatcher(std::span<const ServiceTableEntry> services);
ServiceStatusHandle registerServiceCtrlHandler(std::string_view name, ServiceHandlerFunction handler);
bool setServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);
std::string serviceStopCause();

}  // namespace plat
