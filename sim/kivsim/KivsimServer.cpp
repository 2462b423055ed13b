/*
 * Accepts client processes on a Unix socket and gives each admitted one its own ServedConnection,
 * refusing the rest with a single status frame. listen() must succeed before run(), which waits on
 * one thread for the listening socket, the reap eventfd and the caller's stop descriptor.
 * Connections signal the eventfd from their own threads when they finish. The connection list and
 * the set of users already reported as refused are shared with those threads under lock_, and
 * fits() counts that list to apply each user's share and the room kept for kivsim's own user and
 * root.
 */
#include "sim/kivsim/KivsimServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/ShareSetting.h"
#include "platform/base/WinError.h"
#include "platform/device/KivsimFrames.h"
#include "platform/ui/transport/StagingFolder.h"
#include "sim/kivsim/PeerPolicy.h"
#include "sim/kivsim/ServedConnection.h"

namespace kivsim {

namespace {

// Owner and group may connect; everyone else gets no permission bits.
constexpr mode_t kSocketMode = 0660;

// VESK_KIVSIM_SHARE, when it is a number from 1 to what the other users' room holds; else the default.
size_t ShareSetting() {
    // The cap is the other users' room: with 64 connections and 16 kept, a share may be at most
    // 48.
    return plat::shareSetting("VESK_KIVSIM_SHARE", KivsimServer::kDefaultConnectionShare,
                              KivsimServer::kMaxConnections - KivsimServer::kOwnerRoom);
}

}  // namespace

KivsimServer::KivsimServer(nt::Kernel& kernel, ServedConnection::Names names)
    : kernel_(kernel), names_(std::move(names)), share_(ShareSetting()) {}

KivsimServer::~KivsimServer() {
    stop();
    if (reapFd_ >= 0) ::close(reapFd_);
}

bool KivsimServer::listen(const std::filesystem::path& socketPath, std::string& error) {
    const std::string path = socketPath.string();
    // sun_path must also hold the terminating NUL, so a path exactly its size is refused as well.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        error = "the socket path " + path + " is too long";
        return false;
    }
    // Nonblocking, so the read in reap() returns at once rather than waiting when there is nothing
    // to read.
    reapFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (reapFd_ < 0) {
        error = std::string("cannot make the socket: ") + std::strerror(errno);
        return false;
    }
    // Made and given its mode in a folder of our own, then put at its path over a socket left there:
    // the runtime directory is its group's to write in, and nothing there is trusted between two calls.
    uint32_t status = 0;
    const std::string name = socketPath.filename().string();
    const std::unique_ptr<plat::ui::StagingFolder> folder =
        plat::ui::StagingFolder::make(socketPath.parent_path(), name, status);
    struct stat st {};
    // The chain stops at the first nonzero status, which goes into the message; the group is read
    // back from the socket itself, so socketGroup_ is the group peers are really checked against.
    if (!folder || (status = folder->listen(kSocketMode, static_cast<gid_t>(-1), listenFd_)) != 0 ||
        (status = folder->status(st)) != 0 || (status = folder->place(name, true)) != 0) {
        error = "cannot listen at " + path + " (error " + std::to_string(status) + ")";
        // An earlier step may have opened listenFd_ before a later one failed.
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    socketPath_ = socketPath;
    socketGroup_ = st.st_gid;
    return true;
}

void KivsimServer::run(int stopFd) {
    for (;;) {
        // Rebuilt on every pass, since poll writes revents into it.
        pollfd fds[3] = {{listenFd_, POLLIN, 0}, {reapFd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stop is checked first. Reaping comes before accepting, so connections that have finished
        // are out of the list before fits() counts it for new peers.
        if (fds[2].revents != 0) return;
        if (fds[1].revents != 0) reap();
        if (fds[0].revents != 0) acceptAll();
    }
}

void KivsimServer::acceptAll() {
    for (;;) {
        // Loops until accept reports nothing more, draining every peer that is already waiting.
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN: nobody else waits
        }
        PeerCredentials peer;
        std::vector<gid_t> groups;
        // The peer is judged before anything it sent is read, and without taking the lock.
        if (!queryPeer(fd, peer, groups) || !peerAllowed(peer, ::geteuid(), socketGroup_)) {
            refuse(fd, plat::ERROR_ACCESS_DENIED);
            continue;
        }
        // Held across fits(), the insertion and start(), so reap() and connectionCount() never see
        // a half-admitted peer; it is released at the end of each pass.
        std::lock_guard guard(lock_);
        if (!fits(peer.uid)) {
            refuse(fd, plat::ERROR_BUSY);
            continue;
        }
        // A user let in again is forgotten here, so its next refusal is reported again.
        refusedUsers_.erase(peer.uid);
        auto connection =
            std::make_shared<ServedConnection>(fd, peer.pid, peer.uid, kernel_, names_, [reapFd = reapFd_] {
                const uint64_t one = 1;
                [[maybe_unused]] const ssize_t n = ::write(reapFd, &one, sizeof one);
            });
        connections_.push_back(connection);
        // Started only once it is in the list, so its finish signal always finds it there.
        connection->start();
    }
}

// Example with a share of 8: a third-party user holding 8 connections is refused a ninth. Once
// other users hold 48, any of them is refused while kivsim's own user and root can still reach 64.
// Neither own nor root connections count toward those limits.
bool KivsimServer::fits(uid_t uid) {
    const uid_t own = ::geteuid();
    size_t users = 0;  // of users other than ours and root
    size_t mine = 0;   // of `uid`
    for (const auto& connection : connections_) {
        const uid_t holder = connection->peerUid();
        users += holder != own && holder != 0;
        mine += holder == uid;
    }
    const char* why = nullptr;
    if (connections_.size() >= kMaxConnections) {
        why = "kivsim serves no more connections";
    } else if (uid != own && uid != 0 && mine >= share_) {
        why = "the user holds its share of them";
    } else if (uid != own && uid != 0 && users >= kMaxConnections - kOwnerRoom) {
        why = "the other users hold every connection kept for them";
    }
    if (why == nullptr) return true;
    if (refusedUsers_.insert(uid).second) {
        std::fprintf(stderr, "kivsim: a connection of uid %u is refused: %s (a share is %zu connections)\n",
                     static_cast<unsigned>(uid), why, share_);
        std::fflush(stderr);
    }
    return false;
}

void KivsimServer::refuse(int fd, uint32_t error) {
    // The refusal takes the form of the Names frame a hello would get, carrying the error in its
    // status.
    wire::Header refusal = wire::makeHeader(wire::Kind::Names);
    refusal.status = error;
    // The socket is fresh: the answer fits its buffer and the send does not block.
    wire::sendFrame(fd, refusal);
    ::close(fd);
}

void KivsimServer::reap() {
    uint64_t count = 0;
    // One read resets the counter to zero, and a connection finishing after it signals again. The
    // whole list is scanned because the count does not say which connections ended.
    [[maybe_unused]] const ssize_t n = ::read(reapFd_, &count, sizeof count);
    std::vector<std::shared_ptr<ServedConnection>> done;
    {
        std::lock_guard guard(lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->finished()) {
                done.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock, so accepting is not held up while a connection finishes its
    // teardown.
    for (auto& connection : done) connection->join();
}

void KivsimServer::stop() {
    // Only a server that listened removes the socket, and a second call (from the destructor)
    // leaves the path alone.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(socketPath_.c_str());
    }
    std::vector<std::shared_ptr<ServedConnection>> connections;
    {
        std::lock_guard guard(lock_);
        // The list is emptied under the lock. Every connection is shut down before any is joined,
        // so they all end together rather than one after another.
        connections.swap(connections_);
    }
    for (auto& connection : connections) connection->shutdown();
    for (auto& connection : connections) connection->join();
}

size_t KivsimServer::connectionCount() const {
    std::lock_guard guard(lock_);
    return connections_.size();
}

}  // namespace kivsim
