// The queue itself: the queues of the process's threads, posts, the get of a message loop, and what
// happens to a queue when a window or its thread goes. Its timers, its serving of what comes in, its
// sends and its waits each have a file of their own (ThreadQueue*.cpp).
#include "platform/ui/ThreadQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "platform/base/Clock.h"
#include "platform/base/WinError.h"
#include "platform/sync/Sync.h"
#include "platform/ui/ThreadQueueShared.h"
#include "platform/ui/WindowTable.h"
#include "platform/ui/transport/RuntimeDirectory.h"
#include "platform/ui/transport/WindowDirectory.h"

namespace plat::ui {

namespace {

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
        if (posted_.size() >= threadqueue::kMaxPosted) return ERROR_NOT_ENOUGH_QUOTA;
        posted_.push_back(msg);
    }
    wake();
    return 0;
}

void ThreadQueue::adopt(std::shared_ptr<Connection> connection) {
    // Only a process we would send to may send to us: members of the directory's group reach its
    // owner and the owner reaches them, but no member talks to another member's windows.
    // Root reaches every process, as it could anyway.
    if (!RuntimeDirectory::trusts(connection->peerUid()) && connection->peerUid() != 0)
        return;  // it closes here; the sender sees the end
    {
        std::lock_guard guard(lock_);
        if (closed_) return;  // the connection closes here; its sender sees the end
        adopted_.push_back(std::move(connection));
    }
    wake();
}

void ThreadQueue::quit(int32_t exitCode) {
    quitPosted_ = true;
    quitCode_ = exitCode;
}

bool ThreadQueue::takePosted(Msg& msg, Hwnd filter, uint32_t first, uint32_t last, bool remove) {
    std::lock_guard guard(lock_);
    auto it = std::find_if(posted_.begin(), posted_.end(), [&](const Msg& m) {
        return (filter == 0 || m.hwnd == filter) && threadqueue::inRange(m.message, first, last);
    });
    if (it == posted_.end()) return false;
    msg = *it;
    if (remove) {
        if (msg.senderPid != 0) forgetPost(msg.senderPid);
        posted_.erase(it);
    }
    return true;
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

bool ThreadQueue::hasInput() {
    if (quitPosted_) return true;
    const uint64_t now = tickCount64();
    std::lock_guard guard(lock_);
    return !posted_.empty() ||
           std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.due <= now; });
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
    for (const auto& sent : failed) threadqueue::complete(*sent, 0, ERROR_INVALID_WINDOW_HANDLE);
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
        postedBy_.clear();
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
    for (const auto& sent : inbox) threadqueue::complete(*sent, 0, ERROR_BROKEN_PIPE);
    for (const auto& connection : incoming_) connection->close();
    for (const auto& connection : adopted) connection->close();
    incoming_.clear();
    links_.clear();
    std::lock_guard guard(waitEventLock_);
    if (waitEvent_ != kNullHandle) closeHandle(waitEvent_);
    waitEvent_ = kNullHandle;
}

}  // namespace plat::ui
