// Starting, waiting for and probing processes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/Clock.h"
#include "platform/process/ProcessControl.h"
#include "platform/process/ProcessObject.h"

extern char** environ;

namespace plat {

namespace {

bool holdsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// A null-terminated array of C strings over `texts` (which must outlive it).
std::vector<char*> cStringArray(std::span<const std::string> texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnAttributes {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnAttributes() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnAttributes() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

uint32_t failSpawn(int err) {
    errno = err;
    return errorFromErrno(err);
}

int pidfdOpen(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// The state letter of /proc/<pid>/stat, or 0 when it cannot be read. The command name in parentheses
// may hold anything, so the state is found after the last ')'.
char procState(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    if (n <= 0) return 0;
    const std::string_view text(buffer, static_cast<size_t>(n));
    const size_t paren = text.rfind(')');
    if (paren == std::string_view::npos || paren + 2 >= text.size()) return 0;
    return text[paren + 2];
}

}  // namespace

uint32_t spawnProcess(const std::filesystem::path& program, std::span<const std::string> argv,
                      const SpawnOptions& options, Handle& process, pid_t* processId) {
    process = kNullHandle;
    if (processId) *processId = 0;
    if (!program.is_absolute() || holdsNul(program.native())) return failSpawn(EINVAL);
    if (std::any_of(argv.begin(), argv.end(), holdsNul)) return failSpawn(EINVAL);
    if (options.environment &&
        std::any_of(options.environment->begin(), options.environment->end(), holdsNul))
        return failSpawn(EINVAL);

    const std::vector<std::string> defaultArgv{program.string()};
    const auto args = cStringArray(argv.empty() ? std::span<const std::string>(defaultArgv) : argv);
    std::vector<char*> env;
    if (options.environment) env = cStringArray(*options.environment);

    SpawnAttributes sa;
    // The child starts clean: nothing of the caller's signal set-up (a server blocks or ignores signals
    // for its own threads), and none of its descriptors beyond the standard three.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&sa.attr, &none);
    posix_spawnattr_setsigdefault(&sa.attr, &all);
    posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (options.workingDirectory) {
        if (int rc = posix_spawn_file_actions_addchdir_np(&sa.actions, options.workingDirectory->c_str()))
            return failSpawn(rc);
    }
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&sa.actions, 3)) return failSpawn(rc);

    // The handle comes first, so that a full handle table refuses the start instead of leaving a child
    // nobody holds.
    auto object = std::make_shared<ProcessObject>();
    const Handle handle = insertHandle(object);
    if (handle == kNullHandle) return failSpawn(ENOMEM);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &sa.actions, &sa.attr, args.data(),
                               options.environment ? env.data() : environ);
    if (rc != 0) {
        closeHandle(handle);
        return failSpawn(rc);
    }
    const int pidfd = pidfdOpen(pid);
    if (pidfd < 0) {
        // Without a pidfd the child could not be waited for safely: do not leave it running untracked.
        const int err = errno;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        closeHandle(handle);
        return failSpawn(err);
    }
    object->attach(pid, pidfd);
    process = handle;
    if (processId) *processId = pid;
    return ERROR_SUCCESS;
}

uint32_t waitProcess(Handle process, uint32_t timeoutMs) {
    const auto object = lookupHandleAs<ProcessObject>(process);
    if (!object) {
        setLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const uint64_t deadline = deadlineAfter(timeoutMs);
    for (;;) {
        if (object->ended()) return WAIT_OBJECT_0;
        if (msUntil(deadline) == 0) return WAIT_TIMEOUT;
        // The pidfd becomes readable when the child ends; on a manual clock the slice is short so that
        // a step of the clock is seen.
        const uint64_t slice = waitSliceMs(deadline);
        const int ms = timeoutMs == INFINITE ? -1 : static_cast<int>(std::min<uint64_t>(slice, INT_MAX));
        pollfd p{object->pidfd(), POLLIN, 0};
        if (poll(&p, 1, ms) < 0 && errno != EINTR) {
            setLastError(errorFromErrno(errno));
            return WAIT_FAILED;
        }
    }
}

uint32_t getExitCodeProcess(Handle process, uint32_t& exitCode) {
    const auto object = lookupHandleAs<ProcessObject>(process);
    if (!object) return ERROR_INVALID_HANDLE;
    if (!object->ended(&exitCode)) exitCode = STILL_ACTIVE;
    return ERROR_SUCCESS;
}

pid_t getProcessId(Handle process) {
    const auto object = lookupHandleAs<ProcessObject>(process);
    return object ? object->pid() : 0;
}

uint32_t signalProcess(Handle process, int signal) {
    const auto object = lookupHandleAs<ProcessObject>(process);
    if (!object) return ERROR_INVALID_HANDLE;
    if (object->ended()) return ERROR_SUCCESS;
    if (syscall(SYS_pidfd_send_signal, object->pidfd(), signal, nullptr, 0) == 0) return ERROR_SUCCESS;
    // ESRCH: it ended between the look and the signal.
    return errno == ESRCH ? ERROR_SUCCESS : errorFromErrno(errno);
}

std::string processName(pid_t pid) {
    if (pid <= 0) return {};
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

ProcessLiveness processLiveness(pid_t pid) {
    if (pid <= 0) return ProcessLiveness::Unknown;  // kill() would reach a whole process group
    ProcessLiveness found;
    if (kill(pid, 0) == 0) {
        found = ProcessLiveness::Alive;
    } else if (errno == EPERM) {
        found = ProcessLiveness::AliveNotOurs;
    } else if (errno == ESRCH) {
        return ProcessLiveness::Dead;
    } else {
        return ProcessLiveness::Unknown;
    }
    const char state = procState(pid);
    return state == 'Z' || state == 'X' ? ProcessLiveness::Dead : found;
}

}  // namespace plat
