/*
 * Runs one service under systemd. startDispatcher blocks the stop signals and reads them from a
 * signalfd on the calling thread while the service's main runs on a second thread; a stop is
 * handed to the registered handler once the last stored status accepts it. registerHandler and
 * setStatus, called from the service, share that state under lock_. setStatus also sends each
 * report to systemd as a notice and writes the eventfd so that the loop checks again. The loop
 * ends once main returns, and then the handler and wake descriptor are cleared.
 */
#include "platform/service/SystemdControlManager.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/base/UniqueFd.h"
#include "platform/base/WinError.h"
#include "platform/process/ProcessControl.h"
#include "platform/service/ServiceNotifier.h"

namespace plat {

namespace {

// The only handle registerHandler gives out; setStatus refuses any other value, and 0 means
// failure.
constexpr ServiceStatusHandle kHandle = 1;

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// The wait hint as systemd's extension of the time-out (it never shortens the unit's own).
std::string extension(uint32_t waitHintMs) {
    // A zero hint adds no line. A hint of 5000 ms becomes EXTEND_TIMEOUT_USEC=5000000; widening to
    // 64 bits first keeps a large hint times 1000 from overflowing 32 bits.
    if (waitHintMs == 0) return {};
    return "\nEXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<uint64_t>(waitHintMs) * 1000);
}

}  // namespace

std::string SystemdControlManager::Notice(const ServiceStatus& status) {
    switch (status.currentState) {
        case SERVICE_START_PENDING:
            // Check point 1 with hint 5000 gives "STATUS=Starting (check point
            // 1)\nEXTEND_TIMEOUT_USEC=5000000".
            return "STATUS=Starting (check point " + std::to_string(status.checkPoint) + ")" +
                   extension(status.waitHint);
        case SERVICE_RUNNING:
            return "READY=1\nSTATUS=Running";
        case SERVICE_PAUSE_PENDING:
            return "STATUS=Pausing";
        case SERVICE_PAUSED:
            return "STATUS=Paused";
        case SERVICE_CONTINUE_PENDING:
            return "STATUS=Continuing";
        case SERVICE_STOP_PENDING:
            return "STOPPING=1\nSTATUS=Stopping" + extension(status.waitHint);
        case SERVICE_STOPPED: {
            // Code 0 gives the plain words; code 2 gives "Stopped with exit code 2".
            const uint32_t code = serviceExitCode(status);
            return code == 0 ? "STOPPING=1\nSTATUS=Stopped"
                             : "STOPPING=1\nSTATUS=Stopped with exit code " + std::to_string(code);
        }
        // An unknown state yields no notice, and setStatus sends nothing for it.
        default:
            return {};
    }
}

uint32_t SystemdControlManager::startDispatcher(std::span<const ServiceTableEntry> services) {
    // This process runs one service of its own.
    if (services.size() != 1 || !services[0].main) return ERROR_INVALID_PARAMETER;
    const sigset_t stops = stopSignals();
    sigset_t previous;
    // The signals must be blocked before signalfd can read them; otherwise their default action
    // would end the process. Every later way out restores the previous mask.
    if (::pthread_sigmask(SIG_BLOCK, &stops, &previous) != 0) return ERROR_GEN_FAILURE;
    UniqueFd signals(::signalfd(-1, &stops, SFD_CLOEXEC));
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    if (!signals || !wake) {
        const uint32_t error = errorFromErrno(errno);
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return error;
    }
    {
        std::lock_guard guard(lock_);
        if (dispatching_) return ERROR_INVALID_PARAMETER;
        dispatching_ = true;
        // Each run starts from fresh state, so no handler, status or stop cause of an earlier run
        // carries over.
        name_ = services[0].name;
        handler_ = nullptr;
        status_ = {};
        stopWaiting_ = false;
        stopCause_.clear();
        wakeFd_ = wake.get();
    }

    bool ended = false;
    std::mutex endLock;
    // The lambda holds references to this frame's locals; the join below, reached by every way out
    // of the loop, keeps them alive until main returns.
    std::thread main([&] {
        const std::vector<std::string> arguments{services[0].name};
        services[0].main(arguments);
        {
            std::lock_guard guard(endLock);
            ended = true;
        }
        // Wake comes after ended is set, so the poll returns and the loop sees that main has
        // ended.
        Wake();
    });

    for (;;) {
        pollfd fds[2] = {{signals.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        // EINTR just polls again; any other failure leaves the loop and waits for main in the
        // join.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            if (::read(signals.get(), &info, sizeof info) == sizeof info) {
                // A sender pid of 0 skips the name lookup.
                const std::string cause =
                    Cause(static_cast<int>(info.ssi_signo), info.ssi_pid,
                          info.ssi_pid != 0 ? processName(static_cast<pid_t>(info.ssi_pid)) : std::string());
                std::lock_guard guard(lock_);
                stopWaiting_ = true;
                if (stopCause_.empty()) stopCause_ = cause;
            }
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            // Reading the eventfd resets its counter, so the next poll blocks until a new Wake.
            [[maybe_unused]] const ssize_t n = ::read(wake.get(), &count, sizeof count);
        }
        {
            std::lock_guard guard(endLock);
            // Once main has returned, a stop still waiting is dropped.
            if (ended) break;
        }
        // The handler runs here, on the dispatcher's thread, without the manager's lock: it reports
        // its status from inside.
        ServiceHandlerFunction handler;
        {
            std::lock_guard guard(lock_);
            // The stop stays waiting until a report accepts it; clearing the flag here runs the
            // handler once per waiting stop.
            if (stopWaiting_ && handler_ && (status_.controlsAccepted & SERVICE_ACCEPT_STOP)) {
                stopWaiting_ = false;
                handler = handler_;
            }
        }
        if (handler) handler(SERVICE_CONTROL_STOP);
    }
    main.join();
    {
        std::lock_guard guard(lock_);
        dispatching_ = false;
        handler_ = nullptr;
        // With wakeFd_ at -1, a Wake after the run writes nothing.
        wakeFd_ = -1;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return 0;
}

std::string SystemdControlManager::Cause(int signal, uint32_t sender, const std::string& senderName) {
    const char* abbreviation = ::sigabbrev_np(signal);
    // sigabbrev_np gives the name without "SIG"; a signal without one falls back to its number.
    // Cause(15, 1, "systemd") gives "SIGTERM from systemd (pid 1)", and Cause(15, 42, "") gives
    // "SIGTERM from a process (pid 42)".
    std::string cause = std::string("SIG") + (abbreviation ? abbreviation : std::to_string(signal).c_str());
    if (sender != 0)
        cause += " from " + (senderName.empty() ? std::string("a process") : senderName) + " (pid " +
                 std::to_string(sender) + ")";
    return cause;
}

std::string SystemdControlManager::stopCause() const {
    std::lock_guard guard(lock_);
    return stopCause_;
}

ServiceStatusHandle SystemdControlManager::registerHandler(std::string_view name,
                                                           ServiceHandlerFunction handler, uint32_t& error) {
    std::lock_guard guard(lock_);
    if (!dispatching_) {
        error = ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
        return 0;
    }
    // The name is compared without regard to case. An empty handler gives ERROR_INVALID_PARAMETER
    // whatever the name; otherwise a wrong name gives ERROR_SERVICE_DOES_NOT_EXIST.
    if (!equalsNoCase(name, name_) || !handler) {
        error = handler ? ERROR_SERVICE_DOES_NOT_EXIST : ERROR_INVALID_PARAMETER;
        return 0;
    }
    // A later registration replaces the earlier handler.
    handler_ = std::move(handler);
    error = 0;
    return kHandle;
}

uint32_t SystemdControlManager::setStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
    {
        std::lock_guard guard(lock_);
        if (!dispatching_ || handle != kHandle) return ERROR_INVALID_HANDLE;
        // The status is stored before the wake below, so the loop sees the new accepted controls.
        status_ = status;
    }
    // A lost notice is not the service's failure: the manager times the unit out on its own.
    if (const std::string notice = Notice(status); !notice.empty()) ServiceNotifier::Notify(notice);
    // A stop that waited for the service to accept it may go now.
    if (status.controlsAccepted & SERVICE_ACCEPT_STOP) Wake();
    return 0;
}

void SystemdControlManager::Wake() {
    // Wake takes lock_, which is not recursive, so callers must not hold it; setStatus releases it
    // first.
    std::lock_guard guard(lock_);
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

}  // namespace plat
