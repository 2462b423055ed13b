// How a thread queue serves what comes to it: the pump its owner waits in, sends from other threads of
// the process, and the frames other processes send and post over its incoming connections.
#include "platform/ui/ThreadQueue.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/base/Clock.h"
#include "platform/base/WinError.h"
#include "platform/ui/ThreadQueueShared.h"
#include "platform/ui/ViewBackend.h"
#include "platform/ui/WindowTable.h"
#include "platform/ui/transport/ProcessIdentity.h"
#include "platform/ui/transport/RuntimeDirectory.h"

namespace plat::ui {

namespace {

constexpr size_t kMaxFrame = sizeof(FrameHeader) + kMaxCopyData;

// Another user's message reaches only a window made to serve other users, and never ends a loop.
bool hears(const Window& window, uint32_t peerUid, uint32_t message) {
    if (RuntimeDirectory::hearsEverywhere(peerUid)) return true;
    return window.cls->servesOtherUsers && message != WM_QUIT;
}

}  // namespace

std::span<std::byte> ThreadQueue::frameBuffer(size_t depth) {
    while (buffers_.size() <= depth)
        buffers_.push_back(std::make_unique_for_overwrite<std::byte[]>(kMaxFrame));
    return {buffers_[depth].get(), kMaxFrame};
}
short ThreadQueue::pump(int fd, short events, uint64_t deadline) {
    {
        std::lock_guard guard(lock_);
        for (auto& connection : adopted_) incoming_.push_back(std::move(connection));
        adopted_.clear();
    }
    // The thread a view belongs to waits on the display too, and lets the view catch up each time.
    std::shared_ptr<ViewBackend> view = viewThreadId() == threadId_ ? attachedView() : nullptr;
    if (view) {
        view->service();
        deadline = std::min(deadline, view->nextServiceDue());
    }
    // On the stack for the usual few connections: this runs for every message.
    constexpr size_t kInline = 16;
    std::array<pollfd, kInline + 3> inlineFds;
    std::vector<pollfd> heapFds;
    const size_t displaySlots = view ? 1 : 0;
    const size_t count = incoming_.size() + (fd >= 0 ? 2 : 1) + displaySlots;
    pollfd* fds = inlineFds.data();
    if (count > inlineFds.size()) {
        heapFds.resize(count);
        fds = heapFds.data();
    }
    fds[0] = {wakeFd_, POLLIN, 0};
    for (size_t i = 0; i < incoming_.size(); ++i) fds[i + 1] = {incoming_[i]->fd(), POLLIN, 0};
    const size_t displayIndex = incoming_.size() + 1;
    if (view) fds[displayIndex] = {view->displayFd(), POLLIN, 0};
    if (fd >= 0) fds[count - 1] = {fd, events, 0};

    int timeout = -1;
    if (deadline != UINT64_MAX)
        timeout = static_cast<int>(std::min<uint64_t>(waitSliceMs(deadline), INT_MAX));
    const int ready = ::poll(fds, count, timeout);
    short result = 0;
    if (ready > 0) {
        if (fds[0].revents) {
            uint64_t counter = 0;
            [[maybe_unused]] ssize_t n = ::read(wakeFd_, &counter, sizeof counter);
        }
        if (fd >= 0) result = fds[count - 1].revents;
        // Serving may change the list (a nested pump adopts or drops connections): hold the ready ones.
        std::vector<std::shared_ptr<Connection>> readyConnections;
        for (size_t i = 0; i < incoming_.size(); ++i) {
            if (fds[i + 1].revents) readyConnections.push_back(incoming_[i]);
        }
        for (const auto& connection : readyConnections) serveConnection(connection);
        if (view && fds[displayIndex].revents) view->service();
    }
    serveInbox();
    return result;
}
void ThreadQueue::serveInbox() {
    for (;;) {
        std::shared_ptr<SentMessage> sent;
        {
            std::lock_guard guard(lock_);
            if (inbox_.empty()) return;
            sent = std::move(inbox_.front());
            inbox_.pop_front();
        }
        std::shared_ptr<Window> window = WindowTable::get().find(sent->hwnd);
        if (!window || window->ownerTid != threadId_) {
            threadqueue::complete(*sent, 0, ERROR_INVALID_WINDOW_HANDLE);
            continue;
        }
        LResult result;
        {
            ContextScope scope({true, ProcessIdentity::selfPid(), static_cast<uint32_t>(geteuid()),
                                static_cast<uint32_t>(getegid()), &sent->descriptors});
            result = window->call(sent->message, sent->wParam, sent->lParam);
        }
        sent->descriptors.closeAll();
        threadqueue::complete(*sent, result, 0);
    }
}
// Takes one frame: one is all a sender has in flight, and poll reports the connection again if more wait.
void ThreadQueue::serveConnection(const std::shared_ptr<Connection>& connection) {
    if (!connection->open()) return;
    std::span<std::byte> buffer = frameBuffer(depth_);
    iovec iov{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxSentDescriptors)];
    msghdr header{};
    header.msg_iov = &iov;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(connection->fd(), &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // Descriptors are ours from here whatever the frame turns out to be: held, so that they are closed.
    SentDescriptors descriptors;
    if (n > 0) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                descriptors.add(fd);
            }
        }
    }
    FrameHeader frame{};
    const bool valid = n > 0 && !(header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) &&
                       parseFrame(buffer.first(static_cast<size_t>(n)), kMaxCopyData, frame) &&
                       (frame.kind == static_cast<uint16_t>(FrameKind::Send) ||
                        frame.kind == static_cast<uint16_t>(FrameKind::Post));
    if (!valid) {
        if (n > 0 && (header.msg_flags & MSG_CTRUNC) != 0) {
            // Descriptors that found no place here (this process has as many open as it may) are no
            // fault of the sender's: said, so that whoever runs us learns the limit is too low.
            std::fprintf(stderr,
                         "%s: the descriptors process %u of user %u sent do not fit here (too many open "
                         "files); its connection is closed\n",
                         program_invocation_short_name, connection->peerPid(), connection->peerUid());
        } else if (n > 0) {
            return dropPeer(connection, "it sent what is not a frame");  // it sent what it must not
        }
        // The sender has gone (its sends fail), or its descriptors did not fit: drop the connection.
        connection->close();
        std::erase(incoming_, connection);
        return;
    }
    if (frame.kind == static_cast<uint16_t>(FrameKind::Post)) {
        switch (servePost(*connection, frame)) {
            case Posted::Taken:
                break;
            case Posted::Drop:
                dropPeer(connection, "it posts more than its share of the queue");
                break;
            case Posted::DropQuietly:
                // Said already: a poster that connects again and again is not news each time.
                connection->close();
                std::erase(incoming_, connection);
                break;
        }
        return;
    }
    ++depth_;
    const bool answered =
        serveSend(*connection, frame, buffer.subspan(sizeof(FrameHeader), frame.payloadSize), descriptors);
    --depth_;
    if (!answered) {
        dropPeer(connection, "it leaves its replies unread");
    } else if (!connection->open()) {
        std::erase(incoming_, connection);
    }
}
void ThreadQueue::dropPeer(const std::shared_ptr<Connection>& connection, const char* why) {
    // Said once a process (by id and start): a peer that connects again and again to misbehave anew
    // is not news each time, and must not fill our standard error.
    const uint32_t pid = connection->peerPid();
    const bool news = droppedPeers_.insert({pid, ProcessIdentity::startTime(pid)}).second;
    if (droppedPeers_.size() > kDroppedPeersKept) droppedPeers_ = {{pid, ProcessIdentity::startTime(pid)}};
    if (connection->open() && news) {
        std::fprintf(stderr, "%s: dropped the connection of uid %u pid %u: %s\n",
                     program_invocation_short_name, static_cast<unsigned>(connection->peerUid()),
                     static_cast<unsigned>(connection->peerPid()), why);
        std::fflush(stderr);
    }
    connection->close();
    std::erase(incoming_, connection);
}
bool ThreadQueue::serveSend(Connection& connection, const FrameHeader& frame, std::span<std::byte> payload,
                            SentDescriptors& descriptors) {
    FrameHeader reply = makeFrame(FrameKind::Reply);
    reply.seq = frame.seq;
    std::shared_ptr<Window> window = WindowTable::get().find(frame.hwnd);
    if (!window || window->ownerTid != threadId_) {
        reply.status = ERROR_INVALID_WINDOW_HANDLE;
    } else if (!hears(*window, connection.peerUid(), frame.message)) {
        reply.status = ERROR_ACCESS_DENIED;
    } else {
        // Only 32 bits of each parameter travel: wParam was unsigned, lParam signed.
        const WParam wParam = frame.wParam;
        LParam lParam = static_cast<int32_t>(frame.lParam);
        CopyDataStruct copy{frame.copyTag, frame.payloadSize, payload.empty() ? nullptr : payload.data()};
        if (frame.message == WM_COPYDATA) lParam = reinterpret_cast<LParam>(&copy);
        // Descriptors only ever come with a WM_COPYDATA; with anything else they are closed unseen.
        ContextScope scope({true, connection.peerPid(), connection.peerUid(), connection.peerGid(),
                            frame.message == WM_COPYDATA ? &descriptors : nullptr});
        reply.result = window->call(frame.message, wParam, lParam);
    }
    // Before the answer: the sender may count on what was not taken being closed once it has it.
    descriptors.closeAll();
    // A nested pump may have seen the sender go meanwhile. The reply never waits: a sender that has not
    // read the replies that fill its connection is not waiting for this one, but holding us up.
    if (!connection.open()) return true;
    switch (threadqueue::writeNow(connection.fd(), &reply, sizeof reply)) {
        case threadqueue::Written::Whole:
            return true;
        case threadqueue::Written::Full:
            return false;
        case threadqueue::Written::Broken:
            connection.close();  // it has gone: nothing to say
            return true;
    }
    return true;
}
ThreadQueue::Posted ThreadQueue::servePost(const Connection& connection, const FrameHeader& frame) {
    std::shared_ptr<Window> window = WindowTable::get().find(frame.hwnd);
    // Posts are not answered: nobody to tell when one is not taken.
    if (!window || window->ownerTid != threadId_) return Posted::Taken;
    if (!hears(*window, connection.peerUid(), frame.message)) return Posted::Taken;
    std::lock_guard guard(lock_);
    if (posted_.size() >= threadqueue::kMaxPosted) return Posted::Taken;
    const uint32_t pid = connection.peerPid();
    if (pid != 0) {
        PeerPosts& posts = postedBy_[pid];
        if (posts.held >= threadqueue::kMaxPostedPerPeer) {
            if (posts.dropped) return Posted::DropQuietly;
            posts.dropped = true;
            return Posted::Drop;
        }
        ++posts.held;
    }
    // The poster as the kernel knows it goes with the message, for the window to judge by.
    posted_.push_back(Msg{frame.hwnd, frame.message, frame.wParam, static_cast<int32_t>(frame.lParam),
                          tickCount(), pid, connection.peerUid(), connection.peerGid()});
    return Posted::Taken;
}
void ThreadQueue::forgetPost(uint32_t pid) {
    if (const auto it = postedBy_.find(pid); it != postedBy_.end() && --it->second.held == 0)
        postedBy_.erase(it);
}

}  // namespace plat::ui
