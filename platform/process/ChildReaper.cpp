#include "platform/process/ChildReaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/process/ProcessControl.h"

namespace plat {

bool reapIfEnded(int pidfd, uint32_t* exitCode) {
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) == 0) {
            if (info.si_pid == 0) return false;  // still running
            const uint32_t status = static_cast<uint32_t>(info.si_status);
            *exitCode = info.si_code == CLD_EXITED ? (status & 0xFFu) : (kExitCodeSignalled | status);
            return true;
        }
        if (errno == EINTR) continue;
        // ECHILD: someone else reaped it (SIGCHLD ignored, or a wait for any child). Any other failure
        // cannot get better by asking again, and a waiter must not spin on a pidfd that stays readable.
        *exitCode = kExitCodeUnknown;
        return true;
    }
}

struct ChildReaper::State {
    mutable std::mutex lock;
    std::vector<int> pidfds;
    int wakeFd = -1;
    bool running = false;
};

void ChildReaper::run(const std::shared_ptr<State>& state) {
    std::vector<pollfd> polls;
    for (;;) {
        polls.clear();
        {
            std::lock_guard guard(state->lock);
            polls.push_back({state->wakeFd, POLLIN, 0});
            for (int fd : state->pidfds) polls.push_back({fd, POLLIN, 0});
        }
        if (poll(polls.data(), polls.size(), -1) < 0) continue;  // EINTR; nothing else is expected
        if (polls[0].revents != 0) {
            uint64_t count = 0;
            [[maybe_unused]] auto n = read(state->wakeFd, &count, sizeof count);
        }
        for (size_t i = 1; i < polls.size(); ++i) {
            uint32_t code = 0;
            if (polls[i].revents == 0 || !reapIfEnded(polls[i].fd, &code)) continue;
            std::lock_guard guard(state->lock);
            std::erase(state->pidfds, polls[i].fd);
            close(polls[i].fd);
        }
    }
}

ChildReaper::ChildReaper() : state_(std::make_shared<State>()) {}

ChildReaper& ChildReaper::instance() {
    static ChildReaper* const reaper = new ChildReaper;  // never destroyed, see the header
    return *reaper;
}

void ChildReaper::adopt(int pidfd) {
    std::lock_guard guard(state_->lock);
    state_->pidfds.push_back(pidfd);
    if (!state_->running) {
        if (state_->wakeFd < 0) state_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (state_->wakeFd < 0) return;  // tried again with the next child
        try {
            // The thread shares the state, so it never outlives what it polls.
            std::thread(run, state_).detach();
            state_->running = true;
        } catch (const std::system_error&) {
            return;  // tried again with the next child
        }
        return;
    }
    const uint64_t one = 1;
    [[maybe_unused]] auto n = write(state_->wakeFd, &one, sizeof one);
}

size_t ChildReaper::pendingCount() const {
    std::lock_guard guard(state_->lock);
    return state_->pidfds.size();
}

}  // namespace plat
