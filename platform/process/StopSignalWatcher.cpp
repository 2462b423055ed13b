/*
 * Turns SIGINT, SIGTERM and SIGHUP into WM_CLOSE messages. The signals must already be blocked by
 * BlockStopSignals, so that they stay pending and the signalfd can read them. One thread polls
 * that signalfd together with an eventfd, and the destructor writes to the eventfd to end the
 * thread before closing both descriptors.
 */
#include "platform/process/StopSignalWatcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void StopSignalWatcher::BlockStopSignals() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalWatcher::StopSignalWatcher(plat::Hwnd window) {
    const sigset_t set = StopSignals();
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    // The thread starts only when both descriptors opened; otherwise ok() is false and the
    // destructor has nothing to join.
    if (ok()) thread_ = std::thread([this, window] { Run(window); });
}

StopSignalWatcher::~StopSignalWatcher() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        // Retried on EINTR because a lost wake-up would leave join() blocked for ever.
        while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    if (signalFd_ >= 0) ::close(signalFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void StopSignalWatcher::Run(plat::Hwnd window) {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake-up is checked first, so a stop request ends the thread even when a signal is
        // pending too.
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        signalfd_siginfo info;
        if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            // Stored before the post, so whoever handles WM_CLOSE already sees the signal in
            // SignalTaken().
            signal_.store(static_cast<int>(info.ssi_signo));
            plat::postMessage(window, plat::WM_CLOSE, 0, 0);
        }
    }
}
