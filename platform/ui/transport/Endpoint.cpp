#include "platform/ui/transport/Endpoint.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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
#include "platform/ui/transport/StagingFolder.h"
#include "platform/ui/transport/WindowDirectory.h"

namespace plat::ui {

namespace {

constexpr mode_t kSocketMode = 0660;
// How long after a failed repair of our entries it is tried again.
constexpr uint64_t kRepairRetryMs = 1000;

// What an epoll entry stands for: the kind in the high half, an fd or a thread id in the low.
constexpr uint64_t kListener = 1ull << 32;
constexpr uint64_t kPendingHello = 2ull << 32;
constexpr uint64_t kWatch = 3ull << 32;
constexpr uint64_t kDirectoryChange = 4ull << 32;

// The socket file goes when the process ends normally; a crash leaves it, and the next process that
// gets the same id replaces it.
char gSocketPath[sizeof(sockaddr_un::sun_path)];
// The tag of a fresh name (empty: the plain one); set once, before any window of ours is entered.
constexpr size_t kTagLength = 12;
char gSocketTag[kTagLength + 1];
// Held while the socket file is put back or removed; once the process ends it is not put back.
std::mutex gSocketFileLock;
bool gEnding = false;

// Says on standard error when an entry of ours could not be put back (once, until it is back again).
void sayRepair(bool& lost, uint32_t error, const char* what, const std::filesystem::path& path) {
    if (error == 0) {
        if (lost)
            std::fprintf(stderr, "%s: %s %s is back\n", program_invocation_short_name, what, path.c_str());
        lost = false;
        return;
    }
    if (!lost)
        std::fprintf(stderr, "%s: cannot put back %s %s (error %u); trying again every second\n",
                     program_invocation_short_name, what, path.c_str(), static_cast<unsigned>(error));
    lost = true;
}

void removeSocketFile() {
    std::lock_guard guard(gSocketFileLock);
    gEnding = true;
    if (gSocketPath[0]) ::unlink(gSocketPath);
}

}  // namespace

bool Endpoint::validTag(std::string_view tag) {
    return tag.size() <= kTagLength && std::all_of(tag.begin(), tag.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

const char* Endpoint::socketTag() {
    return gSocketTag;
}

bool Endpoint::socketAddress(uint32_t pid, sockaddr_un& out, std::string_view tag) {
    uint32_t error = 0;
    const std::filesystem::path& dir = RuntimeDirectory::get(error);
    if (error != 0 || !validTag(tag)) return false;
    const std::string name =
        "ui-" + std::to_string(pid) + (tag.empty() ? "" : "." + std::string(tag)) + ".sock";
    const std::string path = (dir / name).string();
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

uint32_t Endpoint::listenAtOurPath(int& fd, struct stat& file, bool fresh) {
    fd = -1;
    const std::filesystem::path path = gSocketPath;
    uint32_t error = 0;
    // Made, given its mode and group (the directory's owner must reach a member's windows, a client's
    // queue window, and back) in a folder of our own, and only then put at our path: in a directory
    // the group may write in, no name there is trusted between two calls.
    const std::unique_ptr<StagingFolder> folder =
        StagingFolder::make(path.parent_path(), path.filename().string(), error);
    if (!folder) return error;
    int made = -1;
    if ((error = folder->listen(kSocketMode, RuntimeDirectory::group(), made)) == 0 &&
        (error = folder->status(file)) == 0)
        error = folder->place(path.filename().string(), true);
    // Another user's entry stands at our name where we may not remove it (under the sticky bit): we
    // listen under a name nobody could know before.
    for (int attempt = 0; fresh && error == ERROR_ACCESS_DENIED && attempt < 16; ++attempt) {
        const std::string tag = StagingFolder::randomText(kTagLength);
        sockaddr_un address{};
        if (!socketAddress(ProcessIdentity::selfPid(), address, tag)) break;
        const std::filesystem::path freshPath = address.sun_path;
        if ((error = folder->place(freshPath.filename().string(), false)) == ERROR_ALREADY_EXISTS) {
            error = ERROR_ACCESS_DENIED;
            continue;
        }
        if (error == 0) {
            std::memcpy(gSocketPath, address.sun_path, sizeof gSocketPath);
            std::memcpy(gSocketTag, tag.c_str(), tag.size() + 1);
        }
    }
    if (error != 0) {
        if (made >= 0) ::close(made);
        return error;
    }
    fd = made;
    return 0;
}

uint32_t Endpoint::addListener(int fd, const struct stat& file) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListener | static_cast<uint32_t>(fd);
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) return errorFromErrno(errno);
    listenFd_ = fd;
    socketDev_ = file.st_dev;
    socketIno_ = file.st_ino;
    return 0;
}

void Endpoint::retireListener() {
    if (listenFd_ < 0) return;
    acceptAll(listenFd_);
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
    ::close(listenFd_);
    listenFd_ = -1;
}

uint32_t Endpoint::start() {
    sockaddr_un address{};
    uint32_t error = 0;
    const std::filesystem::path& dir = RuntimeDirectory::get(error);
    if (error != 0) return error;
    if (!socketAddress(ProcessIdentity::selfPid(), address)) return ERROR_FILENAME_EXCED_RANGE;
    std::memcpy(gSocketPath, address.sun_path, sizeof gSocketPath);
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) return errorFromErrno(errno);
    // A socket left at our path by a dead process that had our id is replaced; what another user holds
    // there gives way to a fresh name.
    int fd = -1;
    struct stat file {};
    if ((error = listenAtOurPath(fd, file, true)) != 0) return error;
    std::atexit(removeSocketFile);
    if ((error = addListener(fd, file)) != 0) return error;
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
    reassert();
}

void Endpoint::reassert() {
    const uint32_t socketError = reassertSocket();
    sayRepair(socketLost_, socketError, "its socket", gSocketPath);
    uint32_t windowsError = 0;
    std::filesystem::path windowsFile;
    uint32_t refused = 0;
    if (WindowDirectory* directory = WindowDirectory::get(refused))
        windowsError = directory->reassert(windowsFile);
    sayRepair(windowsLost_, windowsError, "the file of its windows", windowsFile);
    repairDue_ =
        socketError != 0 || windowsError != 0 ? std::max<uint64_t>(tickCount64() + kRepairRetryMs, 1) : 0;
}

uint32_t Endpoint::reassertSocket() {
    {
        std::lock_guard guard(gSocketFileLock);
        if (gEnding) return 0;
        struct stat st {};
        if (::lstat(gSocketPath, &st) == 0 && st.st_dev == socketDev_ && st.st_ino == socketIno_) return 0;
    }
    // Gone, or someone else's in its place: no name leads to our listener any more. It serves those
    // that reached it before (handing them to their threads, so not under the lock), and its descriptor
    // goes to the new one.
    retireListener();
    std::lock_guard guard(gSocketFileLock);
    if (gEnding) return 0;
    int fd = -1;
    struct stat file {};
    uint32_t error = listenAtOurPath(fd, file);
    if (error == 0 && (error = addListener(fd, file)) != 0) ::close(fd);
    return error;
}

// Without connections waiting for their hello, or a repair to try again, the thread sleeps until something
// happens; else it wakes when the first one's time is up.
int Endpoint::waitTimeout() {
    std::lock_guard guard(lock_);
    uint64_t deadline = pending_.nextDeadline();
    if (repairDue_ != 0) deadline = std::min(deadline, repairDue_);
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
        if (repairDue_ != 0 && tickCount64() >= repairDue_) reassert();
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
