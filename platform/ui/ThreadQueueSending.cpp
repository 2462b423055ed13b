// How a thread queue sends: to another thread of the process through its queue, and to a thread of
// another process over a link, a connection to that thread kept while it lives.
#include "platform/ui/ThreadQueue.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/WinError.h"
#include "platform/ui/ThreadQueueShared.h"
#include "platform/ui/transport/Endpoint.h"
#include "platform/ui/transport/ProcessIdentity.h"
#include "platform/ui/transport/RuntimeDirectory.h"

namespace plat::ui {

namespace {

constexpr size_t kLinksBeforePruning = 32;

}  // namespace

uint32_t ThreadQueue::sendToThread(const std::shared_ptr<ThreadQueue>& receiver, Hwnd hwnd, uint32_t message,
                                   WParam wParam, LParam lParam, LResult& result,
                                   std::span<const int> descriptors) {
    auto sent = std::make_shared<SentMessage>();
    for (int fd : descriptors) {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return errorFromErrno(errno);
        sent->descriptors.add(copy);
    }
    sent->hwnd = hwnd;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    sent->sender = shared_from_this();
    {
        std::lock_guard guard(receiver->lock_);
        if (receiver->closed_) return ERROR_INVALID_WINDOW_HANDLE;
        receiver->inbox_.push_back(sent);
    }
    receiver->wake();
    while (!sent->done.load(std::memory_order_acquire)) pump(-1, 0, UINT64_MAX);
    result = sent->result;
    return sent->error;
}
uint32_t ThreadQueue::linkTo(const WindowOwner& owner, std::shared_ptr<Link>& out) {
    const uint64_t key = (static_cast<uint64_t>(owner.pid) << 32) | owner.tid;
    if (auto it = links_.find(key); it != links_.end()) {
        if (it->second->startTime == owner.startTime && it->second->connection.open()) {
            out = it->second;
            return 0;
        }
        links_.erase(it);
    }
    // The process that owned the window is gone when it no longer runs or its id went to another one.
    if (!ProcessIdentity::isAlive(owner.pid, owner.startTime)) return ERROR_INVALID_WINDOW_HANDLE;
    sockaddr_un address{};
    if (!Endpoint::socketAddress(owner.pid, address, owner.socketTag.data()))
        return ERROR_FILENAME_EXCED_RANGE;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return errorFromErrno(errno);
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        static_cast<uint32_t>(peer.pid) != owner.pid) {
        ::close(fd);
        return ERROR_INVALID_WINDOW_HANDLE;
    }
    // A member of the directory's group may enter windows under any name: what we send (a client's
    // request, its record's descriptors) goes only to our own user or the directory's owner.
    if (!RuntimeDirectory::trusts(peer.uid)) {
        ::close(fd);
        return ERROR_ACCESS_DENIED;
    }
    auto link = std::make_shared<Link>(fd, peer, owner.startTime);
    FrameHeader hello = makeFrame(FrameKind::Hello);
    hello.threadId = owner.tid;
    // A fresh connection has room for its first frame: one that has none leads nowhere we would wait.
    if (threadqueue::writeNow(fd, &hello, sizeof hello) != threadqueue::Written::Whole)
        return ERROR_BROKEN_PIPE;
    // Links to threads that have gone are only noticed on use: forget them before they pile up.
    if (links_.size() >= kLinksBeforePruning) {
        std::erase_if(links_, [](const auto& entry) {
            pollfd p{entry.second->connection.fd(), POLLIN, 0};
            return ::poll(&p, 1, 0) != 0;  // a link with no send under way has nothing to read: it hung up
        });
    }
    out = link;
    links_[key] = std::move(link);
    return 0;
}
void ThreadQueue::dropLink(const WindowOwner& owner) {
    links_.erase((static_cast<uint64_t>(owner.pid) << 32) | owner.tid);
}
uint32_t ThreadQueue::sendToProcess(const WindowOwner& owner, Hwnd hwnd, uint32_t message, WParam wParam,
                                    LParam lParam, LResult& result, std::span<const int> descriptors,
                                    bool* delivered) {
    result = 0;
    if (delivered) *delivered = false;
    // Held here: a send we serve meanwhile may drop the link from the table.
    std::shared_ptr<Link> link;
    if (const uint32_t error = linkTo(owner, link); error != 0) return error;
    // What goes along as descriptors (a client's record and semaphore) is meant for the server, which is
    // always the directory's owner: no other user's process gets them, whatever window it entered.
    if (!descriptors.empty() && link->connection.peerUid() != RuntimeDirectory::owner())
        return ERROR_ACCESS_DENIED;
    const int fd = link->connection.fd();
    FrameHeader frame = makeFrame(FrameKind::Send);
    frame.seq = ++link->seq;
    frame.hwnd = hwnd;
    frame.message = message;
    frame.wParam = static_cast<uint32_t>(wParam);
    frame.lParam = static_cast<uint32_t>(lParam);
    iovec iov[2] = {{&frame, sizeof frame}, {nullptr, 0}};
    if (message == WM_COPYDATA) {
        const auto* copy = reinterpret_cast<const CopyDataStruct*>(lParam);
        frame.lParam = 0;
        frame.copyTag = copy->dwData;
        frame.payloadSize = copy->cbData;
        iov[1] = {copy->lpData, copy->cbData};
    }
    msghdr header{};
    header.msg_iov = iov;
    header.msg_iovlen = 2;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxSentDescriptors)] = {};
    if (!descriptors.empty()) {
        header.msg_control = control;
        header.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(c), descriptors.data(), sizeof(int) * descriptors.size());
    }
    // Never block in the write: while the receiver's buffer is full we keep serving our own queue.
    for (;;) {
        const ssize_t n = ::sendmsg(fd, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            if (delivered) *delivered = true;
            break;
        }
        if ((errno == EAGAIN || errno == EINTR) && link->connection.open()) {
            pump(fd, POLLOUT, UINT64_MAX);
            if (link->connection.open()) continue;
        }
        dropLink(owner);
        return ERROR_BROKEN_PIPE;
    }
    // Our link may be used again by sends we serve meanwhile; their replies come in order, each before
    // ours, since the receiver answers them inside the call we wait for.
    for (;;) {
        if (!link->connection.open()) return ERROR_BROKEN_PIPE;
        // A thread without windows cannot be sent to, so it has nothing to serve while it waits: it
        // waits in the read itself (the usual client, and one system call less per request).
        const bool serving = windows_ != 0 || !incoming_.empty();
        if (serving) {
            const short ready = pump(fd, POLLIN, UINT64_MAX);
            if (!link->connection.open()) return ERROR_BROKEN_PIPE;
            if (!(ready & (POLLIN | POLLHUP | POLLERR))) continue;
        }
        FrameHeader reply{};
        std::byte packet[sizeof(FrameHeader) + 1];
        const ssize_t n = ::recv(fd, packet, sizeof packet, serving ? MSG_DONTWAIT : 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0 || !parseFrame(std::span(packet, static_cast<size_t>(n)), 0, reply) ||
            reply.kind != static_cast<uint16_t>(FrameKind::Reply) || reply.seq != frame.seq) {
            // The receiving thread or process went away, or answered nonsense.
            link->connection.close();
            dropLink(owner);
            return ERROR_BROKEN_PIPE;
        }
        result = reply.status == 0 ? reply.result : 0;
        return reply.status;
    }
}
uint32_t ThreadQueue::postToProcess(const WindowOwner& owner, Hwnd hwnd, uint32_t message, WParam wParam,
                                    LParam lParam) {
    std::shared_ptr<Link> link;
    if (const uint32_t error = linkTo(owner, link); error != 0) return error;
    FrameHeader frame = makeFrame(FrameKind::Post);
    frame.hwnd = hwnd;
    frame.message = message;
    frame.wParam = static_cast<uint32_t>(wParam);
    frame.lParam = static_cast<uint32_t>(lParam);
    for (;;) {
        if (::send(link->connection.fd(), &frame, sizeof frame, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return 0;
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return ERROR_NOT_ENOUGH_QUOTA;
        dropLink(owner);
        return ERROR_BROKEN_PIPE;
    }
}

}  // namespace plat::ui
