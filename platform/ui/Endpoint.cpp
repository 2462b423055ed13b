/*
 * Implements the process's single listening socket and the I/O thread that serves it. get runs
 * start once, and start then binds the per-pid path and registers it with epoll. run loops on
 * epoll_wait, and each epoll entry is identified by a tag whose high half gives its kind. A
 * connection whose hello is already there goes straight to the thread queue it names. The rest
 * wait in pending_, under lock_, until readHello takes them or closeExpired closes them. watch and
 * unwatch are called from other threads and only change the epoll set.
 */
#include "platform/ui/Endpoint.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "platform/base/Clock.h"
#include "platform/base/WinError.h"
#include "platform/ui/Connection.h"
#include "platform/ui/Frame.h"
#include "platform/ui/ProcessIdentity.h"
#include "platform/ui/RuntimeDirectory.h"
#include "platform/ui/ThreadQueue.h"

namespace plat::ui {

namespace {

// Owner and group may read and write the socket and others get nothing, so a connecting process
// needs the same user or the group.
constexpr mode_t kSocketMode = 0660;

// What an epoll entry stands for: the kind in the high half, an fd or a thread id in the low.
constexpr uint64_t kListener = 1ull << 32;
// For example, kPendingHello for fd 7 is 0x200000007; run masks off the low 32 bits and gets
// kPendingHello back.
constexpr uint64_t kPendingHello = 2ull << 32;
constexpr uint64_t kWatch = 3ull << 32;

// The socket file goes when the process ends normally; a crash leaves it, and the next process that
// gets the same id replaces it.
char gSocketPath[sizeof(sockaddr_un::sun_path)];

// Hooked by start only after gSocketPath is filled; an empty first byte makes this a no-op.
void removeSocketFile() {
    if (gSocketPath[0]) ::unlink(gSocketPath);
}

}  // namespace

bool Endpoint::socketAddress(uint32_t pid, sockaddr_un& out) {
    uint32_t error = 0;
    const std::filesystem::path& dir = RuntimeDirectory::get(error);
    if (error != 0) return false;
    const std::string path = (dir / ("ui-" + std::to_string(pid) + ".sock")).string();
    // A size equal to sun_path's length leaves no room for the terminating NUL, hence >=.
    if (path.size() >= sizeof out.sun_path) return false;
    out = sockaddr_un{};
    out.sun_family = AF_UNIX;
    // size()+1 copies the NUL as well.
    std::memcpy(out.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// call_once runs start only on the first call, so every later call returns the same pointer or the
// same error, and a failed start is never retried.
Endpoint* Endpoint::get(uint32_t& error) {
    static std::once_flag once;
    static Endpoint* endpoint = nullptr;  // lives as long as the process: its thread never stops
    static uint32_t status = 0;
    std::call_once(once, [] {
        auto started = std::make_unique<Endpoint>();
        status = started->start();
        if (status == 0) {
            // Released only on success; otherwise the unique_ptr frees it and endpoint stays null.
            endpoint = started.release();
            std::thread([] { endpoint->run(); }).detach();
        }
    });
    error = status;
    return endpoint;
}

uint32_t Endpoint::start() {
    sockaddr_un address{};
    uint32_t error = 0;
    // Checked first so the directory's own error is returned; socketAddress alone would turn it
    // into ERROR_FILENAME_EXCED_RANGE.
    RuntimeDirectory::get(error);
    if (error != 0) return error;
    if (!socketAddress(ProcessIdentity::selfPid(), address)) return ERROR_FILENAME_EXCED_RANGE;
    // Non-blocking, so acceptAll can loop until accept4 fails and no recv stalls the I/O thread.
    listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) return errorFromErrno(errno);
    ::unlink(address.sun_path);  // left by a dead process that had our id
    // bind creates the file under the umask, so chmod then sets the mode exactly.
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, kSocketMode) != 0 || ::listen(listenFd_, SOMAXCONN) != 0) {
        error = errorFromErrno(errno);
        ::close(listenFd_);
        return error;
    }
    // The directory's owner must reach a member's windows (a client's queue window) and back.
    RuntimeDirectory::shareWithGroup(-1, address.sun_path);
    // Copied only after a successful bind, so removeSocketFile unlinks only a path this process
    // bound.
    std::memcpy(gSocketPath, address.sun_path, sizeof gSocketPath);
    std::atexit(removeSocketFile);
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    // The listener's tag has a zero low half; listenFd_ is a member, so no fd needs to be carried.
    event.data.u64 = kListener;
    if (epollFd_ < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &event) != 0)
        return errorFromErrno(errno);
    return 0;
}

// Without connections waiting for their hello the thread sleeps until something happens; with some,
// it wakes when the first one's time is up.
int Endpoint::waitTimeout() {
    std::lock_guard guard(lock_);
    // The maximum value stands for no deadline and becomes -1, which makes epoll wait without
    // limit.
    const uint64_t deadline = pending_.nextDeadline();
    if (deadline == std::numeric_limits<uint64_t>::max()) return -1;
    // Clamped to the int range so the cast cannot wrap to a negative, never-ending wait.
    return static_cast<int>(std::min<uint64_t>(waitSliceMs(deadline), std::numeric_limits<int>::max()));
}

void Endpoint::run() {
    epoll_event events[32];
    for (;;) {
        // On a timeout or EINTR, n is 0 or -1 and no event is handled, but closeExpired still
        // runs.
        const int n = ::epoll_wait(epollFd_, events, 32, waitTimeout());
        for (int i = 0; i < n; ++i) {
            const uint64_t tag = events[i].data.u64;
            const uint32_t low = static_cast<uint32_t>(tag);
            switch (tag & ~0xFFFFFFFFull) {
                case kListener:
                    acceptAll();
                    break;
                case kPendingHello:
                    readHello(static_cast<int>(low));
                    break;
                case kWatch:
                    // A thread whose queue is gone is skipped.
                    if (auto queue = ThreadQueue::find(low)) queue->signalWaitEvent();
                    break;
                default:
                    break;
            }
        }
        // Runs after every wake, so a silent connection is closed soon after the deadline that set
        // the timeout.
        closeExpired();
    }
}

Endpoint::FirstPacket Endpoint::readFirstPacket(int fd) {
    // recv takes one whole packet, cut to this buffer's size if longer.
    std::byte packet[sizeof(FrameHeader) + 1];
    const ssize_t n = ::recv(fd, packet, sizeof packet, MSG_DONTWAIT);
    FirstPacket first;
    // Nothing yet: arrived stays false. Any other error, or n == 0 at the peer's close, counts as
    // arrived without hello, and handOver then closes the fd.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return first;
    first.arrived = true;
    FrameHeader hello{};
    // For example, a Hello frame naming thread 42 gives hello true and threadId 42; any other
    // kind, or a packet parseFrame rejects, gives arrived only.
    if (n > 0 && parseFrame(std::span(packet, static_cast<size_t>(n)), 0, hello) &&
        hello.kind == static_cast<uint16_t>(FrameKind::Hello)) {
        first.hello = true;
        first.threadId = hello.threadId;
    }
    return first;
}

void Endpoint::handOver(int fd, const PendingConnections::Peer& peer, const FirstPacket& first) {
    std::shared_ptr<ThreadQueue> queue;
    if (first.hello) queue = ThreadQueue::find(first.threadId);
    // A non-hello and a hello naming a thread with no queue both end here.
    if (!queue) {
        ::close(fd);  // no such thread here (any more): its sender sees the connection end
        return;
    }
    // The pid, uid and gid taken at accept time go with the connection; from here the queue's
    // thread reads it.
    queue->adopt(std::make_shared<Connection>(fd, peer.pid, peer.uid, peer.gid));
}

void Endpoint::acceptAll() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // The socket is non-blocking, so the loop ends once no connection is left waiting, or on
        // any accept error.
        if (fd < 0) return;
        ucred credentials{};
        socklen_t length = sizeof credentials;
        // Without credentials the peer cannot be recorded, so the connection is dropped and the
        // next one accepted.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
            ::close(fd);
            continue;
        }
        const PendingConnections::Peer peer{static_cast<uint32_t>(credentials.pid), credentials.uid,
                                            credentials.gid};
        // Our peers say hello as they connect: most connections never wait, nor take a place.
        if (const FirstPacket first = readFirstPacket(fd); first.arrived) {
            // Handed over at once, without entering pending_ or the epoll set.
            handOver(fd, peer, first);
            continue;
        }
        std::lock_guard guard(lock_);
        // When admit refuses the fd, the connection is closed at once.
        if (!pending_.admit(fd, peer)) {
            ::close(fd);
            continue;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        // The fd fills the low half: fd 9 gives tag 0x200000009.
        event.data.u64 = kPendingHello | static_cast<uint32_t>(fd);
        if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
            // Undone here so pending_ never holds an fd that epoll does not watch.
            pending_.remove(fd);
            ::close(fd);
        }
    }
}

void Endpoint::readHello(int fd) {
    PendingConnections::Peer peer;
    {
        std::lock_guard guard(lock_);
        // An event for an fd no longer pending is ignored; the peer is copied so the lock is not
        // held during recv.
        const PendingConnections::Peer* waiting = pending_.find(fd);
        if (waiting == nullptr) return;
        peer = *waiting;
    }
    const FirstPacket first = readFirstPacket(fd);
    // A wake with nothing to read leaves the fd pending and watched.
    if (!first.arrived) return;
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    {
        std::lock_guard guard(lock_);
        // The fd leaves epoll and pending_ before handOver, which may close it, so no closed fd
        // stays registered.
        pending_.remove(fd);
    }
    handOver(fd, peer, first);
}

void Endpoint::closeExpired() {
    std::vector<int> expired;
    {
        std::lock_guard guard(lock_);
        // The expired fds are taken under the lock, then removed from epoll and closed outside it.
        expired = pending_.expire();
    }
    for (const int fd : expired) {
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
    }
}

void Endpoint::watch(int fd, uint32_t threadId) {
    epoll_event event{};
    // One-shot: after one readiness event the fd stays in the set, disarmed. Because watch uses
    // ADD, the fd must be unwatched before it can be watched again.
    event.events = EPOLLIN | EPOLLONESHOT;
    // The thread id fills the low half, which run reads back as `low`.
    event.data.u64 = kWatch | threadId;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
}

void Endpoint::unwatch(int fd) {
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

}  // namespace plat::ui
