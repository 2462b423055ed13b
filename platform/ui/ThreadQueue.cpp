#include "platform/ui/ThreadQueue.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/base/Clock.h"
#include "platform/base/WinError.h"
#include "platform/sync/Sync.h"
#include "platform/ui/ViewBackend.h"
#include "platform/ui/WindowTable.h"
#include "platform/ui/transport/Endpoint.h"
#include "platform/ui/transport/ProcessIdentity.h"
#include "platform/ui/transport/RuntimeDirectory.h"

namespace plat::ui {

namespace {

// As on the home platform: a queue that holds this many posted messages takes no more.
constexpr size_t kMaxPosted = 10'000;
constexpr size_t kMaxFrame = sizeof(FrameHeader) + kMaxCopyData;
constexpr size_t kLinksBeforePruning = 32;

struct Registry {
    std::mutex lock;
    std::unordered_map<uint32_t, std::shared_ptr<ThreadQueue>> queues;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: threads may end after static destructors
    return *r;
}

// Shuts the queue down when its thread ends.
struct CurrentQueue {
    std::shared_ptr<ThreadQueue> queue;
    ~CurrentQueue() {
        if (queue) queue->shutdown();
    }
};

thread_local CurrentQueue tCurrent;
thread_local SendContext tContext;

bool inRange(uint32_t message, uint32_t first, uint32_t last) {
    return (first == 0 && last == 0) || (message >= first && message <= last);
}

bool sendAll(int fd, const void* data, size_t size) {
    for (;;) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(size)) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        return false;
    }
}

void complete(SentMessage& sent, LResult result, uint32_t error) {
    sent.result = result;
    sent.error = error;
    std::shared_ptr<ThreadQueue> sender = sent.sender;
    sent.done.store(true, std::memory_order_release);
    sender->wake();
}

}  // namespace

ThreadQueue::ThreadQueue(uint32_t threadId) : threadId_(threadId) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ThreadQueue::~ThreadQueue() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

ThreadQueue& ThreadQueue::current() {
    if (!tCurrent.queue) {
        auto queue = std::make_shared<ThreadQueue>(currentThreadId());
        {
            Registry& r = registry();
            std::lock_guard guard(r.lock);
            r.queues[queue->threadId_] = queue;
        }
        tCurrent.queue = std::move(queue);
    }
    return *tCurrent.queue;
}

std::shared_ptr<ThreadQueue> ThreadQueue::find(uint32_t threadId) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.queues.find(threadId);
    return it == r.queues.end() ? nullptr : it->second;
}

SendContext& ThreadQueue::context() {
    return tContext;
}

void ThreadQueue::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

size_t ThreadQueue::pendingSends() {
    std::lock_guard guard(lock_);
    return inbox_.size();
}

uint32_t ThreadQueue::post(const Msg& msg) {
    {
        std::lock_guard guard(lock_);
        if (closed_) return ERROR_INVALID_WINDOW_HANDLE;
        if (posted_.size() >= kMaxPosted) return ERROR_NOT_ENOUGH_QUOTA;
        posted_.push_back(msg);
    }
    wake();
    return 0;
}

void ThreadQueue::adopt(std::shared_ptr<Connection> connection) {
    // Only a process we would send to may send to us: members of the directory's group reach its
    // owner and the owner reaches them, but no member talks to another member's windows.
    if (!RuntimeDirectory::trusts(connection->peerUid())) return;  // it closes here; the sender sees the end
    {
        std::lock_guard guard(lock_);
        if (closed_) return;  // the connection closes here; its sender sees the end
        adopted_.push_back(std::move(connection));
    }
    wake();
}

uint64_t ThreadQueue::setTimer(Hwnd hwnd, uint64_t timerId, uint32_t elapseMs, TimerProc proc) {
    const uint32_t period = std::max(elapseMs, USER_TIMER_MINIMUM);
    {
        std::lock_guard guard(lock_);
        if (closed_) return 0;
        if (hwnd == 0) timerId = ++nextThreadTimer_;
        const uint64_t due = tickCount64() + period;
        auto it = std::find_if(timers_.begin(), timers_.end(),
                               [&](const Timer& t) { return t.hwnd == hwnd && t.id == timerId; });
        if (it != timers_.end()) {
            *it = Timer{hwnd, timerId, period, due, proc};
        } else {
            timers_.push_back(Timer{hwnd, timerId, period, due, proc});
        }
    }
    wake();  // a loop waiting for an earlier deadline must look again
    return timerId;
}

bool ThreadQueue::killTimer(Hwnd hwnd, uint64_t timerId) {
    std::lock_guard guard(lock_);
    const auto removed =
        std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd && t.id == timerId; });
    return removed != 0;
}

TimerProc ThreadQueue::timerProc(Hwnd hwnd, uint64_t timerId) {
    std::lock_guard guard(lock_);
    for (const Timer& timer : timers_) {
        if (timer.hwnd == hwnd && timer.id == timerId) return timer.proc;
    }
    return nullptr;
}

void ThreadQueue::signalWaitEvent() {
    std::lock_guard guard(waitEventLock_);
    if (waitEvent_ != kNullHandle) setEvent(waitEvent_);
}

void ThreadQueue::quit(int32_t exitCode) {
    quitPosted_ = true;
    quitCode_ = exitCode;
}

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
            complete(*sent, 0, ERROR_INVALID_WINDOW_HANDLE);
            continue;
        }
        LResult result;
        {
            ContextScope scope({true, ProcessIdentity::selfPid(), static_cast<uint32_t>(geteuid()),
                                static_cast<uint32_t>(getegid()), &sent->descriptors});
            result = window->call(sent->message, sent->wParam, sent->lParam);
        }
        sent->descriptors.closeAll();
        complete(*sent, result, 0);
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
        // The sender has gone, or sent what it must not: drop the connection (its sends fail).
        connection->close();
        std::erase(incoming_, connection);
        return;
    }
    if (frame.kind == static_cast<uint16_t>(FrameKind::Post)) {
        servePost(frame);
        return;
    }
    ++depth_;
    serveSend(*connection, frame, buffer.subspan(sizeof(FrameHeader), frame.payloadSize), descriptors);
    --depth_;
}

void ThreadQueue::serveSend(Connection& connection, const FrameHeader& frame, std::span<std::byte> payload,
                            SentDescriptors& descriptors) {
    FrameHeader reply = makeFrame(FrameKind::Reply);
    reply.seq = frame.seq;
    std::shared_ptr<Window> window = WindowTable::get().find(frame.hwnd);
    if (!window || window->ownerTid != threadId_) {
        reply.status = ERROR_INVALID_WINDOW_HANDLE;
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
    // A nested pump may have seen the sender go meanwhile.
    if (connection.open() && !sendAll(connection.fd(), &reply, sizeof reply)) connection.close();
}

void ThreadQueue::servePost(const FrameHeader& frame) {
    std::shared_ptr<Window> window = WindowTable::get().find(frame.hwnd);
    if (!window || window->ownerTid != threadId_) return;  // posts are not answered: nobody to tell
    std::lock_guard guard(lock_);
    if (posted_.size() >= kMaxPosted) return;
    posted_.push_back(
        Msg{frame.hwnd, frame.message, frame.wParam, static_cast<int32_t>(frame.lParam), tickCount()});
}

bool ThreadQueue::takePosted(Msg& msg, Hwnd filter, uint32_t first, uint32_t last, bool remove) {
    std::lock_guard guard(lock_);
    auto it = std::find_if(posted_.begin(), posted_.end(), [&](const Msg& m) {
        return (filter == 0 || m.hwnd == filter) && inRange(m.message, first, last);
    });
    if (it == posted_.end()) return false;
    msg = *it;
    if (remove) posted_.erase(it);
    return true;
}

bool ThreadQueue::takeTimer(Msg& msg, Hwnd filter, uint32_t first, uint32_t last, bool remove) {
    if (!inRange(WM_TIMER, first, last)) return false;
    const uint64_t now = tickCount64();
    std::lock_guard guard(lock_);
    for (Timer& timer : timers_) {
        if ((filter != 0 && timer.hwnd != filter) || timer.due > now) continue;
        msg = Msg{timer.hwnd, WM_TIMER, timer.id, reinterpret_cast<LParam>(timer.proc),
                  static_cast<uint32_t>(now)};
        // Once per firing however late: the next one is a whole period from now.
        if (remove) timer.due = now + timer.period;
        return true;
    }
    return false;
}

uint64_t ThreadQueue::nextTimerDue(Hwnd filter) {
    uint64_t due = UINT64_MAX;
    std::lock_guard guard(lock_);
    for (const Timer& timer : timers_) {
        if (filter == 0 || timer.hwnd == filter) due = std::min(due, timer.due);
    }
    return due;
}

bool ThreadQueue::get(Msg& msg, Hwnd filter, uint32_t first, uint32_t last, bool wait, bool remove) {
    bool pumped = false;
    for (;;) {
        if (!pumped) pump(-1, 0, 0);
        pumped = false;
        if (takePosted(msg, filter, first, last, remove)) return true;
        if (quitPosted_) {
            msg = Msg{0, WM_QUIT, static_cast<WParam>(static_cast<int64_t>(quitCode_)), 0, tickCount()};
            if (remove) quitPosted_ = false;
            return true;
        }
        if (takeTimer(msg, filter, first, last, remove)) return true;
        if (!wait) return false;
        pump(-1, 0, nextTimerDue(filter));
        pumped = true;
    }
}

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
    if (!Endpoint::socketAddress(owner.pid, address)) return ERROR_FILENAME_EXCED_RANGE;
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
    if (!sendAll(fd, &hello, sizeof hello)) return ERROR_BROKEN_PIPE;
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
                                    LParam lParam, LResult& result, std::span<const int> descriptors) {
    result = 0;
    // Held here: a send we serve meanwhile may drop the link from the table.
    std::shared_ptr<Link> link;
    if (const uint32_t error = linkTo(owner, link); error != 0) return error;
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
        if (n >= 0) break;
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

bool ThreadQueue::hasInput() {
    if (quitPosted_) return true;
    const uint64_t now = tickCount64();
    std::lock_guard guard(lock_);
    return !posted_.empty() ||
           std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.due <= now; });
}

uint32_t ThreadQueue::msgWait(std::span<const Handle> handles, uint32_t timeoutMs) {
    if (handles.size() >= kMaximumWaitObjects) {
        setLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    uint32_t error = 0;
    Endpoint* endpoint = Endpoint::get(error);
    if (!endpoint) {
        setLastError(error);
        return WAIT_FAILED;
    }
    {
        std::lock_guard guard(waitEventLock_);
        if (waitEvent_ == kNullHandle) {
            if (const uint32_t err = createEvent(nullptr, false, false, waitEvent_); err != 0) {
                waitEvent_ = kNullHandle;
                setLastError(err);
                return WAIT_FAILED;
            }
        }
    }
    std::vector<Handle> all(handles.begin(), handles.end());
    all.push_back(waitEvent_);
    const uint32_t queueIndex = static_cast<uint32_t>(handles.size());
    const uint64_t deadline = deadlineAfter(timeoutMs);
    for (;;) {
        pump(-1, 0, 0);  // takes in what is there (sends are served) and adopts new connections
        if (hasInput()) return WAIT_OBJECT_0 + queueIndex;
        // While we sleep in the sync wait the endpoint watches our fds and signals the event when one
        // gets ready. Reset, then watch: whatever came after the look above fires the watch at once.
        resetEvent(waitEvent_);
        std::vector<int> watched{wakeFd_};
        for (const auto& connection : incoming_) watched.push_back(connection->fd());
        if (viewThreadId() == threadId_) {
            if (auto view = attachedView()) watched.push_back(view->displayFd());
        }
        for (int fd : watched) endpoint->watch(fd, threadId_);
        uint64_t until = std::min(deadline, nextTimerDue(0));
        if (viewThreadId() == threadId_) {
            if (auto view = attachedView()) until = std::min(until, view->nextServiceDue());
        }
        const uint32_t waitMs = until == UINT64_MAX
                                    ? INFINITE
                                    : static_cast<uint32_t>(std::min<uint64_t>(msUntil(until), INFINITE - 1));
        const uint32_t result = waitForMultipleObjects(all, waitMs);
        for (int fd : watched) endpoint->unwatch(fd);
        if (result == WAIT_TIMEOUT) {
            if (msUntil(deadline) == 0) return WAIT_TIMEOUT;
            continue;  // a timer fell due
        }
        if (result != WAIT_OBJECT_0 + queueIndex) return result;
        // Something came for the queue: look again (only sends, already served, do not count).
    }
}

void ThreadQueue::windowDestroyed(Hwnd hwnd) {
    if (windows_ > 0) --windows_;
    std::vector<std::shared_ptr<SentMessage>> failed;
    {
        std::lock_guard guard(lock_);
        std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd; });
        std::erase_if(inbox_, [&](const std::shared_ptr<SentMessage>& s) {
            if (s->hwnd != hwnd) return false;
            failed.push_back(s);
            return true;
        });
    }
    for (const auto& sent : failed) complete(*sent, 0, ERROR_INVALID_WINDOW_HANDLE);
}

void ThreadQueue::shutdown() {
    std::deque<std::shared_ptr<SentMessage>> inbox;
    std::vector<std::shared_ptr<Connection>> adopted;
    {
        std::lock_guard guard(lock_);
        if (closed_) return;
        closed_ = true;
        inbox.swap(inbox_);
        adopted.swap(adopted_);
        timers_.clear();
        posted_.clear();
    }
    windows_ = 0;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        if (auto it = r.queues.find(threadId_); it != r.queues.end() && it->second.get() == this)
            r.queues.erase(it);
    }
    // The thread is gone: its windows go with it, without messages (its procedures may not run any more).
    uint32_t error = 0;
    WindowDirectory* directory = WindowDirectory::get(error);
    for (const auto& window : WindowTable::get().ownedBy(threadId_)) {
        WindowTable::get().remove(window->hwnd);
        if (directory) directory->remove(window->hwnd);
    }
    for (const auto& sent : inbox) complete(*sent, 0, ERROR_BROKEN_PIPE);
    for (const auto& connection : incoming_) connection->close();
    for (const auto& connection : adopted) connection->close();
    incoming_.clear();
    links_.clear();
    std::lock_guard guard(waitEventLock_);
    if (waitEvent_ != kNullHandle) closeHandle(waitEvent_);
    waitEvent_ = kNullHandle;
}

}  // namespace plat::ui
