// Processes: start a program with an argument vector (never through a shell), wait for it, read its
// exit code; tell whether a process id still stands for a live process. Functions return 0 or an error
// number (platform/base/WinError.h); a failed wait returns WAIT_FAILED and leaves the error in
// getLastError().
//
// Needs Linux 5.4 or later: a process handle holds a pidfd, waited on with poll and reaped with
// waitid(P_PIDFD), so a wait never confuses our child with a later process that got the same id.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Handle.h"
#include "platform/base/WinError.h"

namespace plat {

// ---- processes ----

struct SpawnOptions {
    // The child's current directory; none: the caller's.
    std::optional<std::filesystem::path> workingDirectory;
    // The child's whole environment as "NAME=value" entries; none: the caller's.
    std::optional<std::vector<std::string>> environment;
};

// Exit code of a process that was killed by a signal: this bit with the signal number.
inline constexpr uint32_t kExitCodeSignalled = 0x80000000u;
// Exit code of a process that ended but was reaped by someone else (the process ignores SIGCHLD, or
// another part of it waited for any child), so that its status was lost.
inline constexpr uint32_t kExitCodeUnknown = 0xFFFFFFFFu;

// Starts `program` with the argument vector `argv` (argv[0] included; an empty vector gives the
// program path as argv[0]). The program is started directly with posix_spawn, never through a shell:
// every argument arrives exactly as given, blanks and shell characters included. The child gets only
// the standard input, output and error of the caller (no other descriptor is inherited), an empty
// signal mask and every signal at its default action.
//
// Errors: ERROR_INVALID_PARAMETER when `program` is not an absolute path or an argument or environment
// entry holds a NUL character (nothing is searched for); ERROR_FILE_NOT_FOUND when the program does not
// exist; ERROR_ACCESS_DENIED when it may not be executed; ERROR_BAD_EXE_FORMAT when it is no program;
// else the error of errorFromErrno. On failure `process` is kNullHandle and errno holds the C library's
// error number (EINVAL for a refused argument), for callers that log it.
//
// On success `process` is a handle to the child (close it with closeHandle) and *processId its id.
// Closing the handle does not stop the child. A child that is still running when the last reference to
// its handle goes is handed to a reaper thread that collects its status when it ends, so no zombie is
// left behind in a long-running process; a child that has ended is reaped by waitProcess,
// getExitCodeProcess or the close, whichever comes first.
uint32_t spawnProcess(const std::filesystem::path& program, std::span<const std::string> argv,
                      const SpawnOptions& options, Handle& process, pid_t* processId = nullptr);

// Waits until the process has ended: WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED (ERROR_INVALID_HANDLE
// when `process` is not a process handle). The time-out runs on the current clock (platform/base/Clock.h);
// INFINITE waits for ever. Any number of threads may wait on one handle.
uint32_t waitProcess(Handle process, uint32_t timeoutMs);

// STILL_ACTIVE while the process runs; its exit status (0 to 255) once it has exited;
// kExitCodeSignalled | signal number when a signal killed it; kExitCodeUnknown when its status was lost.
// Returns ERROR_INVALID_HANDLE when `process` is not a process handle.
uint32_t getExitCodeProcess(Handle process, uint32_t& exitCode);

// The process id behind a process handle, 0 when it is not one.
pid_t getProcessId(Handle process);

// Sends `signal` to the child behind a process handle, through its pidfd, so that it never reaches a
// later process that got the same id: 0, ERROR_INVALID_HANDLE when `process` is not a process handle,
// 0 as well when the child has ended already (nothing is left to signal), else the error of
// errorFromErrno.
uint32_t signalProcess(Handle process, int signal);

// ---- liveness by process id ----

enum class ProcessLiveness {
    Alive,         // exists and we may signal it
    AliveNotOurs,  // exists, but belongs to someone we may not signal (EPERM): not dead!
    Dead,          // no such process, or a zombie (ended, waiting to be reaped by its parent)
    Unknown,       // not a valid process id (0 or negative), or the system would not say
};

// Asks kill(pid, 0): 0 → Alive, EPERM → AliveNotOurs, ESRCH → Dead. A process that kill() finds is
// then looked up in /proc/<pid>/stat: state 'Z' (zombie) or 'X' (being removed) counts as Dead, since
// it will never run again. Callers that clean up after dead clients must act on Dead only.
ProcessLiveness processLiveness(pid_t pid);

// The name the kernel keeps for a process (/proc/<pid>/comm: its program's file name, cut to 15
// characters), for a line that says who did something; empty when the process is gone or pid is not
// one. Anyone may read it, whoever owns the process.
std::string processName(pid_t pid);

}  // namespace plat
