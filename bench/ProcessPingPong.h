// The floor the process benchmarks measure beside themselves: one 64-byte message over a SOCK_SEQPACKET
// pair to a forked echo process and back, the cheapest way one process hands bytes to another and gets
// an answer. Made before the benchmark starts any thread, so that the fork carries none.
#pragma once

#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

class ProcessPingPong {
  public:
    static constexpr size_t kMessageSize = 64;

    ProcessPingPong() {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_) != 0) return;
        child_ = fork();
        if (child_ == 0) {
            close(fds_[0]);
            char buffer[kMessageSize];
            for (;;) {
                const ssize_t n = recv(fds_[1], buffer, sizeof buffer, 0);
                if (n <= 0 || send(fds_[1], buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) _exit(0);
            }
        }
        close(fds_[1]);
        fds_[1] = -1;
    }
    ~ProcessPingPong() {
        if (fds_[0] >= 0) close(fds_[0]);
        if (child_ > 0) waitpid(child_, nullptr, 0);
    }
    ProcessPingPong(const ProcessPingPong&) = delete;
    ProcessPingPong& operator=(const ProcessPingPong&) = delete;

    bool ok() const { return child_ > 0; }
    pid_t child() const { return child_; }

    // One round trip; false when the echo is gone.
    bool trip() {
        char buffer[kMessageSize] = {};
        return send(fds_[0], buffer, sizeof buffer, MSG_NOSIGNAL) == kMessageSize &&
               recv(fds_[0], buffer, sizeof buffer, 0) == kMessageSize;
    }
    // Microseconds of one round trip, negative when it failed.
    double tripMicros() {
        const auto begin = std::chrono::steady_clock::now();
        if (!trip()) return -1;
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
    }

  private:
    int fds_[2] = {-1, -1};
    pid_t child_ = -1;
};
