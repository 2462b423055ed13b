#include "server/kivstart/ServiceLauncher.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "core/requests/RequestEnvelope.h"
#include "platform/base/Beep.h"
#include "platform/base/WinError.h"
#include "platform/process/ProcessControl.h"
#include "platform/sync/Sync.h"
#include "platform/ui/Ui.h"

namespace {

// The programs, by their names in the launcher's directory.
constexpr const char* kKeyboardSetup = "KIVTORVA";
constexpr const char* kUpsMonitor = "KIVUPSBG";
constexpr const char* kServer = "KIVCTRL";

constexpr uint32_t kAllControls =
    plat::SERVICE_ACCEPT_STOP | plat::SERVICE_ACCEPT_PAUSE_CONTINUE | plat::SERVICE_ACCEPT_SHUTDOWN;

// Starts a program of the launcher's directory by its path alone, with the service's environment and
// current directory: 0 and its handle, or the error.
uint32_t StartProgram(const std::filesystem::path& path, plat::Handle& process) {
    const std::vector<std::string> argv{path.string()};
    return plat::spawnProcess(path, argv, plat::SpawnOptions{}, process);
}

}  // namespace

ServiceLauncher::ServiceLauncher(Options options) : options_(std::move(options)) {
    if (!options_.endProcess) {
        options_.endProcess = [](int status) {
            std::fflush(nullptr);
            ::_exit(status);
        };
    }
}

int ServiceLauncher::ExitStatus(uint32_t code) {
    return code <= 255 ? static_cast<int>(code) : 1;
}

uint32_t ServiceLauncher::ExitCode() const {
    std::lock_guard guard(lock_);
    return exitCode_;
}

uint32_t ServiceLauncher::State() const {
    std::lock_guard guard(lock_);
    return state_;
}

void ServiceLauncher::SetState(uint32_t state) {
    std::lock_guard guard(lock_);
    state_ = state;
}

int ServiceLauncher::Run() {
    const std::vector<plat::ServiceTableEntry> services{
        {std::string(kServiceName), [this](std::span<const std::string>) { ServiceMain(); }}};
    if (!plat::startServiceCtrlDispatcher(services))
        FatalError("In StartServiceCtrlDispatcher", plat::getLastError());
    return ExitStatus(ExitCode());
}

void ServiceLauncher::ServiceMain() {
    const plat::ServiceStatusHandle handle = plat::registerServiceCtrlHandler(
        kServiceName, [this](uint32_t control) { ServiceControlHandler(control); });
    if (handle == 0) return Finish(plat::getLastError());
    {
        std::lock_guard guard(lock_);
        status_ = handle;
        state_ = plat::SERVICE_START_PENDING;
    }
    if (!ReportServiceStatus(plat::SERVICE_START_PENDING, 0, 0, 1, 5000)) return Finish(plat::getLastError());
    plat::Handle stopEvent = plat::kNullHandle;
    if (const uint32_t error = plat::createEvent(nullptr, true, false, stopEvent)) return Finish(error);
    {
        std::lock_guard guard(lock_);
        stopEvent_ = stopEvent;
    }
    if (!ReportServiceStatus(plat::SERVICE_START_PENDING, 0, 0, 2, 5000)) return Finish(plat::getLastError());
    LaunchPrograms();
    if (!ReportServiceStatus(State(), 0, 0, 0, 0)) return Finish(plat::getLastError());
    if (plat::waitForSingleObject(stopEvent, plat::INFINITE) != plat::WAIT_OBJECT_0)
        return Finish(plat::getLastError());
    Finish(0);
}

void ServiceLauncher::Finish(uint32_t code) {
    plat::ServiceStatusHandle handle = 0;
    {
        std::lock_guard guard(lock_);
        if (stopEvent_ != plat::kNullHandle) plat::closeHandle(stopEvent_);
        stopEvent_ = plat::kNullHandle;
        handle = status_;
        state_ = plat::SERVICE_STOPPED;
        exitCode_ = code;
    }
    if (handle != 0) ReportServiceStatus(plat::SERVICE_STOPPED, code, 0, 0, 0);
}

bool ServiceLauncher::ReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t serviceSpecificCode,
                                          uint32_t checkPoint, uint32_t waitHint) {
    plat::ServiceStatus status;
    status.serviceType = plat::SERVICE_WIN32_SHARE_PROCESS;
    status.currentState = state;
    status.controlsAccepted = state == plat::SERVICE_START_PENDING ? 0 : kAllControls;
    status.win32ExitCode = serviceSpecificCode != 0 ? plat::ERROR_SERVICE_SPECIFIC_ERROR : exitCode;
    status.serviceSpecificExitCode = serviceSpecificCode;
    status.checkPoint = checkPoint;
    status.waitHint = waitHint;
    plat::ServiceStatusHandle handle = 0;
    {
        std::lock_guard guard(lock_);
        handle = status_;
    }
    return plat::setServiceStatus(handle, status);
}

void ServiceLauncher::ServiceControlHandler(uint32_t control) {
    switch (control) {
        case plat::SERVICE_CONTROL_STOP:
            SetState(plat::SERVICE_STOP_PENDING);
            ReportServiceStatus(plat::SERVICE_STOP_PENDING, 0, 0, 1, 5000);
            StopServer();
            break;
        case plat::SERVICE_CONTROL_PAUSE:
        case plat::SERVICE_CONTROL_CONTINUE: {
            // Only the reported state changes: the programs run on.
            const uint32_t state =
                control == plat::SERVICE_CONTROL_PAUSE ? plat::SERVICE_PAUSED : plat::SERVICE_RUNNING;
            SetState(state);
            ReportServiceStatus(state, 0, 0, 1, 1000);
            ReportServiceStatus(state, 0, 0, 0, 0);
            break;
        }
        case plat::SERVICE_CONTROL_SHUTDOWN:
            // The server sees the end of the system itself.
            break;
        default:
            ReportServiceStatus(State(), 0, 0, 0, 0);
            break;
    }
}

int ServiceLauncher::LaunchPrograms() {
    const std::string launcher = options_.programFile.string();
    if (launcher.size() > kMaxLauncherPath) {
        FatalError("The launcher's path is longer than " + std::to_string(kMaxLauncherPath) +
                       " characters, so the programs beside it cannot be named: " + launcher,
                   plat::ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    const std::filesystem::path directory = options_.programFile.parent_path();

    plat::Handle process = plat::kNullHandle;
    if (StartProgram(directory / kKeyboardSetup, process) == 0) {
        if (plat::waitProcess(process, options_.keyboardWaitMs) == plat::WAIT_TIMEOUT) {
            std::fprintf(options_.log, "kivstart: %s still runs after %u s; the start goes on without it\n",
                         kKeyboardSetup, options_.keyboardWaitMs / 1000);
            std::fflush(options_.log);
        }
        plat::closeHandle(process);
    }

    if (StartProgram(directory / kUpsMonitor, process) == 0) plat::closeHandle(process);

    if (const uint32_t error = StartProgram(directory / kServer, process)) {
        FatalError("In StartServiceCtrlDispatcher", error);
        return 0;
    }
    plat::closeHandle(process);

    // The start's signal to whoever stands at the terminal: 200 Hz for a second.
    plat::Beep(200, 1000);
    SetState(plat::SERVICE_RUNNING);
    return 1;
}

void ServiceLauncher::StopServer() {
    SetState(plat::SERVICE_STOPPED);
    // Only a server window of this user: any member of a shared runtime directory's group can enter a
    // window of the server's class and title, and that one must neither be closed nor hide the server's.
    if (const plat::Hwnd window = plat::findWindowOfUser(kServerWindowClass, kServerWindowTitle, ::geteuid());
        window != 0)
        plat::postMessage(window, plat::WM_CLOSE, 0, 0);
    std::lock_guard guard(lock_);
    if (stopEvent_ != plat::kNullHandle) plat::setEvent(stopEvent_);
}

void ServiceLauncher::FatalError(std::string_view message, uint32_t error) {
    std::fprintf(options_.out, "%.*s\nError number: %u\n", static_cast<int>(message.size()), message.data(),
                 error);
    std::fflush(options_.out);
    Finish(error);
    options_.endProcess(ExitStatus(error));
}
