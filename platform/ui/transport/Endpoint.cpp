#include "platform/ui/transport/Endpoint.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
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
#include "platform/ui/ThreadQueue.h"
#include "platform/ui/transport/Connection.h"
#include "platform/ui/transport/Frame.h"
#include "platform/ui/transport/ProcessIdentity.h"
#include "platform/ui/transport/RuntimeDirectory.h"
#include "platform/ui/transport/WindowDirectory.h"

namespace plat::ui {

namespace {

constexpr mode_t kSocketMode = 0660;

// What an epoll entry stands for: the kind in the high half, an fd or a thread id in the low.
constexpr uint64_t kListener = 1ull << 32;
constexpr uint64_t kPendingHello = 2ull << 32;
constexpr uint64_t kWatch = 3ull << 32;
constexpr uint64_t kDirectoryChange = 4ull << 32;

// The socket file goes when the process ends normally; a crash leaves it, and the next process that
// gets the same id replaces it.
char gSocketPath[sizeof(sockaddr_un::sun_path)];
// Held while the socket file is put back or removed; once the process ends it is not put back.
std::mutex gSocketFileLock;
bool gEnding = false;

void removeSocketFile() {
    std::lock_guard guard(gSocketFileLock);
    gEnding = true;
    if (gSocketPath[0]) ::unlink(gSocketPath);
}

}  // namespace

bool Endpoint::socketAddress(uint32_t pid, sockaddr_un& out) {
    uint32_t error = 0;
    const std::filesystem::path& dir = RuntimeDirectory::get(error);
    if (error != 0) return false;
    const std::string path = (dir / ("ui-" + std::to_string(pid) + ".sock")).string();
    if (path.size() >= sizeof out.sun_path) return false;
    out = sockaddr_un{};
    out.sun_family = AF_UNIX;
    std::memcpy(out.sun_path, path.c_str(), path.size() + 1);
    return true;
}

Endpoint* Endpoint::get(uint32_t& error) {
    static std::once_flag once;
    static Endpoint* endpoint = nullptr;  // lives as long as the process: its thread never stops
    static uint32_t status = 0;
    std::call_once(once, [] {
        auto started = std::make_unique<Endpoint>();
        status = started->start();
        if (status == 0) {
            endpoint = started.release();
            std::thread([] { endpoint->run(); }).detach();
        }
    });
    error = status;
    return endpoint;
}

uint32_t Endpoint::listenAt(const sockaddr_un& address, int& fd) {
    fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errorFromErrno(errno);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, kSocketMode) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const uint32_t error = errorFromErrno(errno);
        ::close(fd);
        fd = -1;
        return error;
    }
    // The directory's owner must reach a member's windows (a client's queue window) and back.
    RuntimeDirectory::shareWithGroup(-1, address.sun_path);
    return 0;
}

uint32_t Endpoint::addListener(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListener | static_cast<uint32_t>(fd);
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) return errorFromErrno(errno);
    listenFds_.push_back(fd);
    struct stat st {};
    if (::lstat(gSocketPath, &st) == 0) {
        socketDev_ = st.st_dev;
        socketIno_ = st.st_ino;
    }
    return 0;
}

uint32_t Endpoint::start() {
    sockaddr_un address{};
    uint32_t error = 0;
    const std::filesystem::path& dir = RuntimeDirectory::get(error);
    if (error != 0) return error;
    if (!socketAddress(ProcessIdentity::selfPid(), address)) return ERROR_FILENAME_EXCED_RANGE;
    ::unlink(address.sun_path);  // left by a dead process that had our id
    int fd = -1;
    if ((error = listenAt(address, fd)) != 0) return error;
    std::memcpy(gSocketPath, address.sun_path, sizeof gSocketPath);
    std::atexit(removeSocketFile);
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) return errorFromErrno(errno);
    if ((error = addListener(fd)) != 0) return error;
    // Whoever may write in the directory may delete or replace our socket and our windows' file: we
    // hear of every change there and put ours back.
    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kDirectoryChange;
        if (::inotify_add_watch(inotifyFd_, dir.c_str(),
                                IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE) < 0 ||
            ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, inotifyFd_, &event) != 0) {
            ::close(inotifyFd_);
            inotifyFd_ = -1;
        }
    }
    return 0;
}

void Endpoint::directoryChanged() {
    alignas(inotify_event) char buffer[4096];
    while (::read(inotifyFd_, buffer, sizeof buffer) > 0) {
    }
    reassertSocket();
    uint32_t error = 0;
    if (WindowDirectory* directory = WindowDirectory::get(error)) directory->reassert();
}

void Endpoint::reassertSocket() {
    std::lock_guard guard(gSocketFileLock);
    if (gEnding) return;
    struct stat st {};
    if (::lstat(gSocketPath, &st) == 0 && st.st_dev == socketDev_ && st.st_ino == socketIno_) return;
    // Gone, or someone else's in its place: a new socket of ours goes there (the old one keeps the
    // connections it has).
    sockaddr_un temp{};
    temp.sun_family = AF_UNIX;
    const std::string tempPath = std::string(gSocketPath) + ".new";
    if (tempPath.size() >= sizeof temp.sun_path) return;
    std::memcpy(temp.sun_path, tempPath.c_str(), tempPath.size() + 1);
    ::unlink(temp.sun_path);
    int fd = -1;
    if (listenAt(temp, fd) != 0) return;
    if (::rename(temp.sun_path, gSocketPath) != 0 || addListener(fd) != 0) {
        ::unlink(temp.sun_path);
        ::close(fd);
    }
}

// Without connections waiting for their hello the thread sleeps until something happens; with some,
// it wakes when the first one's time is up.
int Endpoint::waitTimeout() {
    std::lock_guard guard(lock_);
    const uint64_t deadline = pending_.nextDeadline();
    if (deadline == std::numeric_limits<uint64_t>::max()) return -1;
    return static_cast<int>(std::min<uint64_t>(waitSliceMs(deadline), std::numeric_limits<int>::max()));
}

void Endpoint::run() {
    epoll_event events[32];
    for (;;) {
        const int n = ::epoll_wait(epollFd_, events, 32, waitTimeout());
        for (int i = 0; i < n; ++i) {
            const uint64_t tag = events[i].data.u64;
            const uint32_t low = static_cast<uint32_t>(tag);
            switch (tag & ~0xFFFFFFFFull) {
                case kListener:
                    acceptAll(static_cast<int>(low));
                    break;
                case kDirectoryChange:
                    directoryChanged();
                    break;
                case kPendingHello:
                    readHello(static_cast<int>(low));
                    break;
                case kWatch:
                    if (auto queue = ThreadQueue::find(low)) queue->signalWaitEvent();
                    break;
                default:
                    break;
            }
        }
        closeExpired();
    }
}

Endpoint::FirstPacket Endpoint::readFirstPacket(int fd) {
    std::byte packet[sizeof(FrameHeader) + 1];
    const ssize_t n = ::recv(fd, packet, sizeof packet, MSG_DONTWAIT);
    FirstPacket first;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return first;
    first.arrived = true;
    FrameHeader hello{};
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
    if (!queue) {
        ::close(fd);  // no such thread here (any more): its sender sees the connection end
        return;
    }
    queue->adopt(std::make_shared<Connection>(fd, peer.pid, peer.uid, peer.gid));
}

void Endpoint::acceptAll(int listenFd) {
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
            ::close(fd);
            continue;
        }
        const PendingConnections::Peer peer{static_cast<uint32_t>(credentials.pid), credentials.uid,
                                            credentials.gid};
        // Our peers say hello as they connect: most connections never wait, nor take a place.
        if (const FirstPacket first = readFirstPacket(fd); first.arrived) {
            handOver(fd, peer, first);
            continue;
        }
        std::lock_guard guard(lock_);
        if (!pending_.admit(fd, peer)) {
            ::close(fd);
            continue;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kPendingHello | static_cast<uint32_t>(fd);
        if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
            pending_.remove(fd);
            ::close(fd);
        }
    }
}

void Endpoint::readHello(int fd) {
    PendingConnections::Peer peer;
    {
        std::lock_guard guard(lock_);
        const PendingConnections::Peer* waiting = pending_.find(fd);
        if (waiting == nullptr) return;
        peer = *waiting;
    }
    const FirstPacket first = readFirstPacket(fd);
    if (!first.arrived) return;
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    {
        std::lock_guard guard(lock_);
        pending_.remove(fd);
    }
    handOver(fd, peer, first);
}

void Endpoint::closeExpired() {
    std::vector<int> expired;
    {
        std::lock_guard guard(lock_);
        expired = pending_.expire();
    }
    for (const int fd : expired) {
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
    }
}

void Endpoint::watch(int fd, uint32_t threadId) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = kWatch | threadId;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
}

void Endpoint::unwatch(int fd) {
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

}  // namespace plat::ui
