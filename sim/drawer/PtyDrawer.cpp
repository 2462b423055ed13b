#include "sim/drawer/PtyDrawer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/base/Clock.h"

namespace sim {

PtyDrawer::PtyDrawer(SerialDrawerController controller, std::optional<gid_t> shareWith)
    : controller_(controller) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || ::grantpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
        std::fprintf(stderr, "drawer: no pseudo-terminal: %s\n", std::strerror(errno));
        if (master_ >= 0) ::close(master_);
        master_ = -1;
        return;
    }
    // grantpt leaves the slave writable by the tty group where devpts is mounted mode=620 (the usual
    // default): the drawer's line is this user's alone, or its and one group's, so the slave gets its
    // group and mode before it is unlocked and is checked once open.
    const mode_t mode = shareWith ? S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP : S_IRUSR | S_IWUSR;
    if ((shareWith && ::chown(name, static_cast<uid_t>(-1), *shareWith) != 0) || ::chmod(name, mode) != 0 ||
        ::unlockpt(master_) != 0) {
        std::fprintf(stderr, "drawer: the pseudo-terminal %s cannot be made private: %s\n", name,
                     std::strerror(errno));
        ::close(master_);
        master_ = -1;
        return;
    }
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (slave_ < 0 || ::fstat(slave_, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 0777) != mode ||
        (shareWith && st.st_gid != *shareWith)) {
        std::fprintf(stderr, "drawer: the pseudo-terminal %s is not this user's%s alone\n", name,
                     shareWith ? " and its group's" : "");
        if (slave_ >= 0) ::close(slave_);
        ::close(master_);
        master_ = slave_ = -1;
        return;
    }
    path_ = name;
    // A serial line carries bytes as they are: no echo, no line editing, no translation.
    termios t{};
    if (slave_ >= 0 && ::tcgetattr(slave_, &t) == 0) {
        cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
    }
    kick_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (kick_ >= 0 && ::pipe2(wake_, O_CLOEXEC) == 0) thread_ = std::thread([this] { serve(); });
}

PtyDrawer::~PtyDrawer() {
    remove();
}

void PtyDrawer::remove() {
    if (thread_.joinable()) {
        const char stop = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &stop, 1);
        thread_.join();
    }
    std::lock_guard guard(lock_);
    for (int* fd : {&master_, &slave_, &wake_[0], &wake_[1], &kick_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void PtyDrawer::send(const std::vector<uint8_t>& bytes, uint64_t deadline) {
    if (bytes.empty() || master_ < 0) return;
    if (deadline != 0) {
        // The delay ends early when the drawer is removed: a stop never waits for a slow answer.
        while (plat::msUntil(deadline) > 0) {
            pollfd stop{wake_[0], POLLIN, 0};
            const uint64_t slice = std::min<uint64_t>(plat::waitSliceMs(deadline), 1000);
            if (::poll(&stop, 1, static_cast<int>(slice)) > 0) return;
        }
    }
    [[maybe_unused]] ssize_t n = ::write(master_, bytes.data(), bytes.size());
}

uint64_t PtyDrawer::dueTime() const {
    const uint32_t delay = delayMs_;
    return delay == 0 ? 0 : plat::deadlineAfter(delay);
}

void PtyDrawer::report(std::vector<uint8_t> bytes) {
    if (bytes.empty() || muted_) return;
    {
        std::lock_guard guard(lock_);
        // Reports pending together go when the first of them is due.
        if (pending_.empty()) pendingDue_ = dueTime();
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(kick_, &one, sizeof one);
}

void PtyDrawer::serve() {
    pollfd fds[3] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {kick_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        busy_ = true;
        struct Idle {
            std::atomic<bool>& busy;
            ~Idle() { busy = false; }
        } idle{busy_};
        if (fds[2].revents) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(kick_, &count, sizeof count);
            std::vector<uint8_t> reports;
            uint64_t due = 0;
            {
                std::lock_guard guard(lock_);
                reports.swap(pending_);
                due = pendingDue_;
            }
            send(reports, due);
            continue;
        }
        uint8_t buffer[64];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return;
        }
        std::vector<uint8_t> answer;
        {
            std::lock_guard guard(lock_);
            received_.insert(received_.end(), buffer, buffer + n);
            answer = controller_.receive(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
        }
        if (!muted_) send(answer, dueTime());
    }
}

void PtyDrawer::closeByHand(int drawer) {
    std::vector<uint8_t> bytes;
    {
        std::lock_guard guard(lock_);
        bytes = controller_.closeByHand(drawer);
    }
    report(std::move(bytes));
}

void PtyDrawer::setPresent(int drawer, bool present) {
    std::vector<uint8_t> bytes;
    {
        std::lock_guard guard(lock_);
        bytes = controller_.setPresent(drawer, present);
    }
    report(std::move(bytes));
}

void PtyDrawer::sendRaw(std::span<const uint8_t> bytes) {
    send(std::vector<uint8_t>(bytes.begin(), bytes.end()), dueTime());
}

uint8_t PtyDrawer::status() {
    std::lock_guard guard(lock_);
    return controller_.status();
}

bool PtyDrawer::isOpen(int drawer) {
    std::lock_guard guard(lock_);
    return controller_.isOpen(drawer);
}

bool PtyDrawer::isPresent(int drawer) {
    std::lock_guard guard(lock_);
    return controller_.isPresent(drawer);
}

bool PtyDrawer::quiet() {
    std::lock_guard guard(lock_);
    if (master_ < 0) return true;  // removed: it says nothing more
    if (busy_ || !pending_.empty()) return false;
    // Nothing of the system's waits unread on the drawer's side.
    pollfd in{master_, POLLIN, 0};
    return ::poll(&in, 1, 0) == 0;
}

bool PtyDrawer::systemHasReadAll() {
    // A poll on the line's own side hands over what the pseudo-terminal still holds in flight before it
    // looks, so "nothing to read" means the system's reader has taken every byte.
    pollfd in{slave_, POLLIN, 0};
    return slave_ >= 0 && ::poll(&in, 1, 0) == 0;
}

bool PtyDrawer::settle(uint32_t limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    auto until = [&](auto condition) {
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    if (!until([this] { return quiet(); }) || !until([this] { return systemHasReadAll(); })) return false;
    static constexpr uint8_t kMarker[] = {0x80};
    [[maybe_unused]] ssize_t n = ::write(master_, kMarker, sizeof kMarker);
    return until([this] { return systemHasReadAll(); });
}

std::vector<uint8_t> PtyDrawer::received() {
    std::lock_guard guard(lock_);
    return received_;
}

}  // namespace sim
