/*
 * Runs the device layer as one service. Run hands ServiceMain to the platform's service
 * dispatcher; ServiceMain checks the locks, starts KIVTORVA, KIVUPSBG and KIVCTRL through
 * LaunchPrograms, then sleeps until the stop event or the server's end wakes it. The control
 * handler runs on another thread and meets ServiceMain only through lock_, under which the state,
 * exit code, status handle, stop event, started programs and server handle sit. StopServer asks
 * the server to close and sets the stop event, StopPrograms ends the rest, and Finish records the
 * code that Run turns into the exit status.
 */
#include "server/kivstart/ServiceLauncher.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/requests/RequestEnvelope.h"
#include "platform/base/Beep.h"
#include "platform/base/WinError.h"
#include "platform/process/ProcessControl.h"
#include "platform/sync/Sync.h"
#include "server/SingleInstanceLock.h"

// Read once, in the constructor, for the environment of every program the launcher starts.
extern char** environ;

namespace {

// The programs, by their names in the launcher's directory.
constexpr const char* kKeyboardSetup = "KIVTORVA";
constexpr const char* kUpsMonitor = "KIVUPSBG";
constexpr const char* kServer = "KIVCTRL";

// Reported only after the start: ReportServiceStatus accepts no controls while the state is start
// pending.
constexpr uint32_t kAllControls =
    plat::SERVICE_ACCEPT_STOP | plat::SERVICE_ACCEPT_PAUSE_CONTINUE | plat::SERVICE_ACCEPT_SHUTDOWN;

// How often the start looks for the server's window, and the stop for the programs' ends. Real time:
// both must hold while a test has stopped the clock.
constexpr auto kLookInterval = std::chrono::milliseconds(10);

// The service manager's socket is the launcher's alone: a program that found it would speak for the
// service (a server's READY=1 before the launcher knows it serves, its STOPPING=1 taken for the unit's).
std::vector<std::string> ProgramEnvironment() {
    // Each entry is copied except one that names NOTIFY_SOCKET, whatever its value.
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("NOTIFY_SOCKET=")) entries.emplace_back(text);
    }
    return entries;
}

// A failed exit-code query counts as not running, so StopPrograms's wait cannot hang on a handle
// it cannot query.
bool Running(plat::Handle process) {
    uint32_t code = 0;
    return plat::getExitCodeProcess(process, code) == 0 && code == plat::STILL_ACTIVE;
}

// The words after "ended". A code with the signal bit is named through sigabbrev_np, which gives
// the name without its prefix, so SIGTERM reads "on SIGTERM"; an unknown number reads "on SIG?".
std::string DescribeEnd(uint32_t code) {
    if (code == plat::kExitCodeUnknown) return "with an unknown status";
    if (code & plat::kExitCodeSignalled) {
        const char* name = ::sigabbrev_np(static_cast<int>(code & ~plat::kExitCodeSignalled));
        return std::string("on SIG") + (name ? name : "?");
    }
    return "with status " + std::to_string(code);
}

}  // namespace

ServiceLauncher::ServiceLauncher(Options options)
    : options_(std::move(options)), environment_(ProgramEnvironment()) {
    // The default ending flushes every stdio stream and leaves by _exit, so no destructor or
    // atexit handler runs after a fatal error, whichever thread it came on.
    if (!options_.endProcess) {
        options_.endProcess = [](int status) {
            std::fflush(nullptr);
            ::_exit(status);
        };
    }
}

// StopPrograms comes first because the two watch threads wait without limit on their programs'
// ends. Each handle is closed only after the thread that waits on it has been joined.
ServiceLauncher::~ServiceLauncher() {
    StopPrograms();
    if (upsWatch_.joinable()) upsWatch_.join();
    if (upsMonitor_ != plat::kNullHandle) plat::closeHandle(upsMonitor_);
    if (serverWatch_.joinable()) serverWatch_.join();
    if (serverEnded_ != plat::kNullHandle) plat::closeHandle(serverEnded_);
    if (server_ != plat::kNullHandle) plat::closeHandle(server_);
}

// An exit status keeps eight bits: a code up to 255 passes as it is, and anything larger, such as
// 300, becomes 1.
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

void ServiceLauncher::Say(const std::string& line) const {
    std::fprintf(options_.log, "kivstart: %s\n", line.c_str());
    std::fflush(options_.log);
}

// The dispatcher runs ServiceMain and returns when it ends; the code Finish stored then becomes
// the exit status.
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
    // Without a status handle, Finish only records the error and reports nothing, since status_
    // stays 0.
    if (handle == 0) return Finish(plat::getLastError());
    {
        std::lock_guard guard(lock_);
        status_ = handle;
        state_ = plat::SERVICE_START_PENDING;
    }
    // Checkpoints 1 and 2, each with a 5 s hint, tell the manager that the start still moves.
    if (!ReportServiceStatus(plat::SERVICE_START_PENDING, 0, 0, 1, 5000)) return Finish(plat::getLastError());
    plat::Handle stopEvent = plat::kNullHandle;
    // Manual-reset and unset. It is stored under lock_ because StopServer, on the control
    // handler's thread, sets it.
    if (const uint32_t error = plat::createEvent(nullptr, true, false, stopEvent)) return Finish(error);
    {
        std::lock_guard guard(lock_);
        stopEvent_ = stopEvent;
    }
    // Made before any program starts, because the server's watch thread sets it.
    if (const uint32_t error = plat::createEvent(nullptr, true, false, serverEnded_)) return Finish(error);
    if (!ReportServiceStatus(plat::SERVICE_START_PENDING, 0, 0, 2, 5000)) return Finish(plat::getLastError());
    // A failed start goes out as the service-specific code kServiceFailed; its cause was said
    // already.
    if (!LaunchPrograms()) return Finish(kServiceFailed, true);
    SayStarted();

    // The server's end wakes the service as a stop does.
    serverWatch_ = std::thread([this, server = server_, ended = serverEnded_] {
        plat::waitProcess(server, plat::INFINITE);
        plat::setEvent(ended);
    });
    // The state as it stands now: RUNNING from LaunchPrograms, unless a control has changed it
    // since.
    if (!ReportServiceStatus(State(), 0, 0, 0, 0)) {
        StopServer();
        StopPrograms();
        return Finish(plat::getLastError());
    }
    // Index 0 is the stop event and index 1 is the server's end.
    const std::array<plat::Handle, 2> wakes{stopEvent, serverEnded_};
    const uint32_t woken = plat::waitForMultipleObjects(wakes, plat::INFINITE);
    // Woken by StopServer: the server was asked already, so StopPrograms waits for its end without
    // signalling it again.
    if (woken == plat::WAIT_OBJECT_0) {
        StopPrograms();
        return Finish(0);
    }
    if (woken == plat::WAIT_OBJECT_0 + 1) {
        uint32_t code = 0;
        ServerEnded(&code);
        Say(std::string("the device server ") + kServer + " ended on its own " + DescribeEnd(code) +
            "; the service stops");
        // The hint is the programs' stop limit plus a second, which covers the longest
        // StopPrograms waits before it kills.
        SetState(plat::SERVICE_STOP_PENDING);
        ReportServiceStatus(plat::SERVICE_STOP_PENDING, 0, 0, 1, options_.stopLimitMs + 1000);
        StopPrograms();
        return Finish(kServiceFailed, true);
    }
    // The wait itself failed, so the server and the programs are stopped before the error is
    // recorded.
    const uint32_t error = plat::getLastError();
    StopServer();
    StopPrograms();
    Finish(error);
}

// The stop event is closed and cleared under lock_. StopServer sets it under the same lock, and
// only when it is not null, so it never sets a closed handle.
void ServiceLauncher::Finish(uint32_t code, bool specific) {
    plat::ServiceStatusHandle handle = 0;
    {
        std::lock_guard guard(lock_);
        if (stopEvent_ != plat::kNullHandle) plat::closeHandle(stopEvent_);
        stopEvent_ = plat::kNullHandle;
        handle = status_;
        state_ = plat::SERVICE_STOPPED;
        exitCode_ = code;
    }
    // With `specific`, Finish(kServiceFailed, true) sends 0 and kServiceFailed, which
    // ReportServiceStatus turns into ERROR_SERVICE_SPECIFIC_ERROR plus that code.
    if (handle != 0)
        ReportServiceStatus(plat::SERVICE_STOPPED, specific ? 0 : code, specific ? code : 0, 0, 0);
}

bool ServiceLauncher::ReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t serviceSpecificCode,
                                          uint32_t checkPoint, uint32_t waitHint) {
    plat::ServiceStatus status;
    status.serviceType = plat::SERVICE_WIN32_SHARE_PROCESS;
    status.currentState = state;
    // No controls are accepted while starting; every other state accepts stop, pause and continue,
    // and shutdown.
    status.controlsAccepted = state == plat::SERVICE_START_PENDING ? 0 : kAllControls;
    status.win32ExitCode = serviceSpecificCode != 0 ? plat::ERROR_SERVICE_SPECIFIC_ERROR : exitCode;
    status.serviceSpecificExitCode = serviceSpecificCode;
    status.checkPoint = checkPoint;
    status.waitHint = waitHint;
    // The handle is read under lock_, but the report is made outside it.
    plat::ServiceStatusHandle handle = 0;
    {
        std::lock_guard guard(lock_);
        handle = status_;
    }
    return plat::setServiceStatus(handle, status);
}

void ServiceLauncher::ServiceControlHandler(uint32_t control) {
    switch (control) {
        case plat::SERVICE_CONTROL_STOP: {
            // The journal's one line on why the device layer goes away: the server's own line then
            // says the launcher closed it.
            const std::string cause = plat::serviceStopCause();
            // serviceStopCause names who sent the stop; an empty cause reads as the service
            // manager's.
            Say("the service stops on " +
                (cause.empty() ? std::string("the service manager's stop") : cause) +
                ": the server's window is closed and the programs it started are ended");
            SetState(plat::SERVICE_STOP_PENDING);
            ReportServiceStatus(plat::SERVICE_STOP_PENDING, 0, 0, 1, 5000);
            // StopServer sets the stop event, which wakes ServiceMain to end the programs and
            // finish.
            StopServer();
            break;
        }
        case plat::SERVICE_CONTROL_PAUSE:
        case plat::SERVICE_CONTROL_CONTINUE: {
            // Only the reported state changes: the programs run on.
            const uint32_t state =
                control == plat::SERVICE_CONTROL_PAUSE ? plat::SERVICE_PAUSED : plat::SERVICE_RUNNING;
            SetState(state);
            // Two reports: first a pending step with checkpoint 1 and a 1 s hint, then the settled
            // state.
            ReportServiceStatus(state, 0, 0, 1, 1000);
            ReportServiceStatus(state, 0, 0, 0, 0);
            break;
        }
        case plat::SERVICE_CONTROL_SHUTDOWN:
            // The server sees the end of the system itself.
            break;
        default:
            // Any other control is answered with the state as it stands.
            ReportServiceStatus(State(), 0, 0, 0, 0);
            break;
    }
}

bool ServiceLauncher::MayStart() {
    uint32_t error = 0;
    // An empty path means the directory was refused; uiRuntimeDirectoryRefusal gives its path and
    // reason.
    const std::filesystem::path runtime = plat::uiRuntimeDirectory(&error);
    if (runtime.empty()) {
        const plat::RuntimeDirectoryRefusal refusal = plat::uiRuntimeDirectoryRefusal();
        Say("the runtime directory is refused: " + refusal.path.string() + " " + refusal.reason +
            "; nothing is started");
        return false;
    }
    // Held for the launcher's life: a second launcher would start a second set of programs.
    launcherLock_ = std::make_unique<SingleInstanceLock>(runtime, SingleInstanceLock::kLauncherFileName);
    // Two cases are told apart: another kivstart holds the lock, or the lock could not be taken at
    // all, which has its own reason.
    if (launcherLock_->AnotherInstanceRuns()) {
        Say("another kivstart runs for " + runtime.string() + "; this one starts nothing");
        return false;
    }
    if (launcherLock_->state() != SingleInstanceLock::State::Held) {
        Say("the lock " + launcherLock_->path().string() + " " + launcherLock_->reason() +
            "; this kivstart starts nothing");
        return false;
    }
    // Taken for a moment only, for the server this launcher starts takes it next.
    const SingleInstanceLock server(runtime);
    if (server.AnotherInstanceRuns()) {
        Say("a device server already serves " + runtime.string() + "; this kivstart starts nothing");
        return false;
    }
    if (server.state() != SingleInstanceLock::State::Held) {
        Say("the device server's lock " + server.path().string() + " " + server.reason() +
            "; this kivstart starts nothing");
        return false;
    }
    return true;
}

uint32_t ServiceLauncher::Start(const char* name, plat::Handle& process) {
    // By its path alone, with the service's current directory and its environment but the manager's
    // socket.
    const std::filesystem::path path = options_.programFile.parent_path() / name;
    const std::vector<std::string> argv{path.string()};
    plat::SpawnOptions spawn;
    spawn.environment = environment_;
    const uint32_t error = plat::spawnProcess(path, argv, spawn, process);
    // Only a started program joins started_, so StopPrograms signals and waits on nothing that
    // never ran.
    if (error == 0) {
        std::lock_guard guard(lock_);
        started_.push_back({name, process});
    }
    return error;
}

int ServiceLauncher::LaunchPrograms() {
    const std::string launcher = options_.programFile.string();
    // Checked before any lock is taken or any program starts; the return 0 serves an endProcess
    // that returns.
    if (launcher.size() > kMaxLauncherPath) {
        FatalError("The launcher's path is longer than " + std::to_string(kMaxLauncherPath) +
                       " characters, so the programs beside it cannot be named: " + launcher,
                   plat::ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    if (!MayStart()) return 0;

    // One handle variable serves each start in turn; KIVTORVA's handle stays only in started_, for
    // StopPrograms.
    plat::Handle process = plat::kNullHandle;
    // A missing KIVTORVA is passed over. One that outlives keyboardWaitMs is left running and
    // said: 300000 ms reads "300 s".
    if (Start(kKeyboardSetup, process) == 0 &&
        plat::waitProcess(process, options_.keyboardWaitMs) == plat::WAIT_TIMEOUT) {
        Say(std::string(kKeyboardSetup) + " still runs after " +
            std::to_string(options_.keyboardWaitMs / 1000) + " s; the start goes on without it");
    }

    if (Start(kUpsMonitor, process) == 0) {
        {
            std::lock_guard guard(lock_);
            upsMonitor_ = process;
        }
        // The watch runs until the monitor ends. stopping_, set by StopPrograms, keeps an end
        // caused by the stop from being said as an end on its own.
        upsWatch_ = std::thread([this, monitor = process] {
            plat::waitProcess(monitor, plat::INFINITE);
            uint32_t code = 0;
            plat::getExitCodeProcess(monitor, code);
            {
                std::lock_guard guard(lock_);
                if (stopping_) return;
            }
            Say(std::string("the UPS monitor ") + kUpsMonitor + " ended on its own " + DescribeEnd(code) +
                "; UPS alarms go unanswered until the service restarts");
        });
    }

    // Only the server's start is required; the programs already started are ended before the fatal
    // error.
    if (const uint32_t error = Start(kServer, process)) {
        StopPrograms();
        FatalError("In StartServiceCtrlDispatcher", error);
        return 0;
    }
    {
        std::lock_guard guard(lock_);
        server_ = process;
        // serverPid_ is what ServerWindow matches a window's owner against.
        serverPid_ = plat::getProcessId(process);
    }
    // A server that ended, or made no window within the limit, is stopped with the rest;
    // WaitUntilServing said the cause.
    if (!WaitUntilServing()) {
        StopServer();
        StopPrograms();
        return 0;
    }

    // The start's signal to whoever stands at the terminal: 200 Hz for a second.
    plat::Beep(200, 1000);
    // RUNNING only once the server serves; ServiceMain reports it.
    SetState(plat::SERVICE_RUNNING);
    return 1;
}

void ServiceLauncher::SayStarted() const {
    std::string names;
    pid_t server = 0;
    {
        std::lock_guard guard(lock_);
        // The names are joined as a list. With three, i=1 adds ", " and i=2, the last, adds " and
        // ", giving "KIVTORVA, KIVUPSBG and KIVCTRL".
        for (size_t i = 0; i < started_.size(); ++i) {
            if (i != 0) names += i + 1 == started_.size() ? " and " : ", ";
            names += started_[i].name;
        }
        server = serverPid_;
    }
    Say("the service runs: it started " + names + "; the device server " + kServer + " (pid " +
        std::to_string(server) + ") serves");
}

bool ServiceLauncher::ServerEnded(uint32_t* exitCode) const {
    uint32_t code = 0;
    // A failed query counts as ended too, so the start's wait cannot look forever at a handle it
    // cannot read.
    const bool ended = plat::getExitCodeProcess(server_, code) != 0 || code != plat::STILL_ACTIVE;
    if (exitCode) *exitCode = code;
    return ended;
}

plat::Hwnd ServiceLauncher::ServerWindow() const {
    // Only a window of the server this launcher started: any member of a shared runtime directory's
    // group can enter a window of the server's class and title, and another server may run there.
    const plat::Hwnd window = plat::findWindowOfUser(kServerWindowClass, kServerWindowTitle, ::geteuid());
    if (window == 0) return 0;
    uint32_t owner = 0;
    plat::getWindowThreadProcessId(window, &owner);
    // A window owned by another process, or whose owner reads as 0, is not this server's.
    return owner != 0 && static_cast<pid_t>(owner) == serverPid_ ? window : 0;
}

bool ServiceLauncher::WaitUntilServing() {
    // The server makes its window once clients can reach it; without a notice of its own to wait on,
    // the start looks for it.
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.serverStartLimitMs);
    for (;;) {
        uint32_t code = 0;
        // The end is checked before the window each round, so a server that crashed is said as
        // such rather than as a timeout.
        if (ServerEnded(&code)) {
            Say(std::string("the device server ") + kServer + " ended " + DescribeEnd(code) +
                " before it served; the service does not start");
            return false;
        }
        if (ServerWindow() != 0) return true;
        // Real time from steady_clock, looked at every 10 ms up to serverStartLimitMs.
        if (std::chrono::steady_clock::now() >= limit) {
            Say(std::string("the device server ") + kServer + " does not serve after " +
                std::to_string(options_.serverStartLimitMs / 1000) + " s; the service does not start");
            return false;
        }
        std::this_thread::sleep_for(kLookInterval);
    }
}

void ServiceLauncher::StopServer() {
    // The state goes to STOPPED here, before the server has ended; the stop event then wakes
    // ServiceMain.
    SetState(plat::SERVICE_STOPPED);
    plat::Handle server = plat::kNullHandle;
    {
        std::lock_guard guard(lock_);
        server = server_;
        // serverAsked_ makes StopPrograms leave this server out of its SIGTERM round, so the
        // server is asked only once.
        serverAsked_ = server != plat::kNullHandle;
    }
    if (server != plat::kNullHandle) {
        // Its window as the server's own stop; a server without one yet stops on SIGTERM the same way.
        if (const plat::Hwnd window = ServerWindow(); window != 0) {
            plat::postMessage(window, plat::WM_CLOSE, 0, 0);
        } else {
            plat::signalProcess(server, SIGTERM);
        }
    }
    std::lock_guard guard(lock_);
    // Checked under lock_, because Finish closes and clears the event under the same lock.
    if (stopEvent_ != plat::kNullHandle) plat::setEvent(stopEvent_);
}

void ServiceLauncher::StopPrograms() {
    std::vector<Started> programs;
    bool serverAsked = false;
    {
        std::lock_guard guard(lock_);
        // Swapping empties started_, so a second call, such as the destructor's, returns at once;
        // stopping_ silences the UPS watch.
        programs.swap(started_);
        serverAsked = serverAsked_;
        stopping_ = true;
    }
    if (programs.empty()) return;
    for (const Started& program : programs) {
        // Every program gets SIGTERM, except a server that StopServer already asked.
        if (program.process != server_ || !serverAsked) plat::signalProcess(program.process, SIGTERM);
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.stopLimitMs);
    auto anyRunning = [&] {
        for (const Started& program : programs)
            if (Running(program.process)) return true;
        return false;
    };
    // Polled every 10 ms until none runs or stopLimitMs passes; any program still running after
    // that is killed and waited for.
    while (anyRunning() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(kLookInterval);
    for (const Started& program : programs) {
        if (Running(program.process)) {
            Say(std::string(program.name) + " did not end within " + std::to_string(options_.stopLimitMs) +
                " ms of the stop; it is killed");
            plat::signalProcess(program.process, SIGKILL);
            plat::waitProcess(program.process, plat::INFINITE);
        }
        // The server's and the UPS monitor's handles stay for the watches of their ends, closed with
        // the launcher.
        if (program.process != server_ && program.process != upsMonitor_) plat::closeHandle(program.process);
    }
}

void ServiceLauncher::FatalError(std::string_view message, uint32_t error) {
    // Written on options_.out: the message, then the error number on a line of its own.
    std::fprintf(options_.out, "%.*s\nError number: %u\n", static_cast<int>(message.size()), message.data(),
                 error);
    std::fflush(options_.out);
    // Finish records the code and reports the service stopped before the process ends with
    // ExitStatus(error); an error above 255 exits with 1.
    Finish(error);
    options_.endProcess(ExitStatus(error));
}
