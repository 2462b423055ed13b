/*
 * Starts a program with standard output and standard error on separate pipes. A reader thread
 * polls both pipes and appends what arrives to out_ and err_ under lock_. waitExit polls waitpid
 * every 2 ms and records status_ once. It then joins the reader, so out() and err() are complete
 * after a successful wait. The destructor kills a child that has not been reaped and joins the
 * reader. runProgram wraps one start, wait and read.
 */
#include "tests/support/OutputChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vesktest {

OutputChild::OutputChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment, bool ownProcessGroup) {
    // argv[0] is the program's own path, followed by `args`.
    std::vector<std::string> argStrings{program.string()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = environment;
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // O_CLOEXEC keeps these pipe ends out of other children; the dup2 onto descriptors 1 and 2
    // gives the child copies without the flag. If a pipe fails, pid_ stays -1.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // Stop signals as a shell gives them to a foreground job: handled by default, never inherited as
    // ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Only these three signals are reset to default handling; the signal mask is inherited as it
    // is.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Process group 0 makes the child's pid its group id, so killGroup's kill(-pid_) reaches
        // it and whatever it starts.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    if (::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (pid_ <= 0) {
        ::close(out[0]);
        ::close(err[0]);
        return;
    }
    // From here the reader thread owns the read ends and closes them.
    reader_ = std::thread([this, outFd = out[0], errFd = err[0]] { readAll(outFd, errFd); });
}

OutputChild::~OutputChild() {
    // Only an unreaped child is killed, since a reaped pid may already belong to another process.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        waitExit(std::chrono::seconds(10));
    }
    if (reader_.joinable()) reader_.join();
}

void OutputChild::readAll(int outFd, int errFd) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // Waits with no timeout: the loop ends only when both pipes reach end of file or fail.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                std::lock_guard guard(lock_);
                (i == 0 ? out_ : err_).append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Closes whatever a poll error left open.
    for (const pollfd& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }
}

void OutputChild::kill(int signal) const {
    if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

void OutputChild::killGroup(int signal) const {
    if (pid_ > 0 && !status_) ::kill(-pid_, signal);
}

std::string OutputChild::out() const {
    std::lock_guard guard(lock_);
    return out_;
}

std::string OutputChild::err() const {
    std::lock_guard guard(lock_);
    return err_;
}

std::optional<int> OutputChild::waitExit(std::chrono::milliseconds limit) {
    // The cached status makes repeat calls return the same value without calling waitpid.
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // EINTR is retried; any other waitpid error gives nothing.
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        struct timespec pause {
            0, 2'000'000
        };
        nanosleep(&pause, nullptr);
    }
    // The output ends with the pipes' last writers (the child, and whatever it left running).
    if (reader_.joinable()) reader_.join();
    return status_;
}

Ran runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment, std::chrono::milliseconds limit) {
    OutputChild child(program, args, environment);
    Ran ran;
    // If the child did not end in time, status stays -1 and the partial output is taken; the
    // child's destructor then kills it.
    if (const auto status = child.waitExit(limit)) ran.status = *status;
    ran.out = child.out();
    ran.err = child.err();
    return ran;
}

}  // namespace vesktest
