// The message queue of one thread: posted messages, sends from other threads of the process waiting to
// be served, the thread's timers, the connections over which other processes send to it, and its own
// connections to the threads it sends to in other processes.
//
// The owner thread waits in one place (pump): poll on its wake-up eventfd, its incoming connections and,
// while it sends to another process, the connection it waits on. Whatever is sent to it is served right
// there, so a thread blocked in a send keeps answering sends made to it. Other threads only touch the
// parts under the lock and wake the owner through the eventfd.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/Handle.h"
#include "platform/ui/Ui.h"
#include "platform/ui/transport/Connection.h"
#include "platform/ui/transport/Frame.h"
#include "platform/ui/transport/SentDescriptors.h"
#include "platform/ui/transport/WindowDirectory.h"

namespace plat::ui {

struct Window;
class ThreadQueue;

// A send from one thread of this process to another, waiting in the receiver's queue.
struct SentMessage {
    Hwnd hwnd = 0;
    uint32_t message = 0;
    WParam wParam = 0;
    LParam lParam = 0;
    std::shared_ptr<ThreadQueue> sender;
    SentDescriptors descriptors;  // duplicates of the sender's, for a WM_COPYDATA
    // Set by the receiver; `done` last.
    LResult result = 0;
    uint32_t error = 0;
    std::atomic<bool> done{false};
};

// Who sent the message the thread is serving (see inSendMessage / currentSenderPid).
struct SendContext {
    bool inSend = false;
    uint32_t pid = 0;
    uint32_t uid = UINT32_MAX;
    uint32_t gid = UINT32_MAX;
    SentDescriptors* descriptors = nullptr;  // what came with a WM_COPYDATA being served
};

class ThreadQueue : public std::enable_shared_from_this<ThreadQueue> {
  public:
    explicit ThreadQueue(uint32_t threadId);
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    // The queue of the calling thread, made on first use (and the process's endpoint started with it).
    static ThreadQueue& current();
    // The queue of a thread of this process; null when it has none or has ended.
    static std::shared_ptr<ThreadQueue> find(uint32_t threadId);
    // The calling thread's sender context, and a guard that sets it for the length of a call.
    static SendContext& context();
    class ContextScope {
      public:
        explicit ContextScope(const SendContext& context) : saved_(ThreadQueue::context()) {
            ThreadQueue::context() = context;
        }
        ~ContextScope() { ThreadQueue::context() = saved_; }
        ContextScope(const ContextScope&) = delete;
        ContextScope& operator=(const ContextScope&) = delete;

      private:
        SendContext saved_;
    };

    uint32_t threadId() const { return threadId_; }

    // ---- any thread ----
    // 0, ERROR_INVALID_WINDOW_HANDLE when the thread has ended, ERROR_NOT_ENOUGH_QUOTA when full.
    uint32_t post(const Msg& msg);
    // Hands a connection from another process to this thread (the endpoint, after its hello).
    void adopt(std::shared_ptr<Connection> connection);
    uint64_t setTimer(Hwnd hwnd, uint64_t timerId, uint32_t elapseMs, TimerProc proc);
    bool killTimer(Hwnd hwnd, uint64_t timerId);
    // The procedure of a running timer, null when the timer does not run or has none.
    TimerProc timerProc(Hwnd hwnd, uint64_t timerId);
    // Signals the event msgWaitForMultipleObjects waits on (the endpoint, when a watched fd is ready).
    void signalWaitEvent();
    void wake();
    // Sends from other threads of this process waiting to be served (tests look at it).
    size_t pendingSends();

    // ---- owner thread ----
    bool get(Msg& msg, Hwnd filter, uint32_t first, uint32_t last, bool wait, bool remove);
    void quit(int32_t exitCode);
    // `descriptors` go with a WM_COPYDATA (duplicates; the caller keeps its own).
    uint32_t sendToThread(const std::shared_ptr<ThreadQueue>& receiver, Hwnd hwnd, uint32_t message,
                          WParam wParam, LParam lParam, LResult& result,
                          std::span<const int> descriptors = {});
    // `delivered` (when given) tells whether the message reached the receiver's socket, failed or not.
    uint32_t sendToProcess(const WindowOwner& owner, Hwnd hwnd, uint32_t message, WParam wParam,
                           LParam lParam, LResult& result, std::span<const int> descriptors = {},
                           bool* delivered = nullptr);
    uint32_t postToProcess(const WindowOwner& owner, Hwnd hwnd, uint32_t message, WParam wParam,
                           LParam lParam);
    uint32_t msgWait(std::span<const Handle> handles, uint32_t timeoutMs);
    // A window of this thread was made; one is being destroyed: its timers stop, sends waiting for it fail.
    void windowCreated() { ++windows_; }
    void windowDestroyed(Hwnd hwnd);
    // The thread ends: its windows go, everything waiting on it fails, its connections close.
    void shutdown();

  private:
    struct Timer {
        Hwnd hwnd;
        uint64_t id;
        uint32_t period;
        uint64_t due;
        TimerProc proc;
    };
    // An outgoing connection to one thread of another process.
    struct Link {
        Link(int fd, const ucred& peer, uint64_t started)
            : connection(fd, static_cast<uint32_t>(peer.pid), peer.uid, peer.gid), startTime(started) {}
        Connection connection;
        const uint64_t startTime;  // of the receiving process
        uint32_t seq = 0;
    };

    // Waits (until `deadline`, UINT64_MAX for ever; 0 only looks) for a wake-up, a frame on an incoming
    // connection or `fd` being ready for `events`, serves what came, and returns `fd`'s revents.
    short pump(int fd, short events, uint64_t deadline);
    void serveInbox();
    void serveConnection(const std::shared_ptr<Connection>& connection);
    // False when the peer must be dropped (its replies go unread).
    bool serveSend(Connection& connection, const FrameHeader& frame, std::span<std::byte> payload,
                   SentDescriptors& descriptors);
    // What became of a post: taken (or dropped as posts are, unanswered), or its peer is to be dropped,
    // said only the first time its posts passed their share (until the queue took them all).
    enum class Posted { Taken, Drop, DropQuietly };
    Posted servePost(const Connection& connection, const FrameHeader& frame);
    // A post of process `pid` left the queue (under lock_).
    void forgetPost(uint32_t pid);
    // Closes an incoming connection whose peer misbehaved and says so, once, on standard error.
    void dropPeer(const std::shared_ptr<Connection>& connection, const char* why);
    bool takePosted(Msg& msg, Hwnd filter, uint32_t first, uint32_t last, bool remove);
    bool takeTimer(Msg& msg, Hwnd filter, uint32_t first, uint32_t last, bool remove);
    uint64_t nextTimerDue(Hwnd filter);
    bool hasInput();
    uint32_t linkTo(const WindowOwner& owner, std::shared_ptr<Link>& out);
    void dropLink(const WindowOwner& owner);
    std::span<std::byte> frameBuffer(size_t depth);

    const uint32_t threadId_;
    int wakeFd_ = -1;

    std::mutex lock_;  // guards what other threads touch
    bool closed_ = false;
    std::deque<Msg> posted_;
    struct PeerPosts {
        size_t held = 0;       // its posts in posted_
        bool dropped = false;  // dropped for passing its share since it last held none
    };
    std::unordered_map<uint32_t, PeerPosts> postedBy_;  // other processes' posts in posted_, by pid
    // Processes (id, start) whose dropped connections were said (this thread only); forgotten past a
    // bound, so that a peer cannot grow it without end.
    std::set<std::pair<uint32_t, uint64_t>> droppedPeers_;
    static constexpr size_t kDroppedPeersKept = 1024;
    std::deque<std::shared_ptr<SentMessage>> inbox_;
    std::vector<std::shared_ptr<Connection>> adopted_;
    std::vector<Timer> timers_;
    uint64_t nextThreadTimer_ = 0x7FFF0000;

    std::mutex waitEventLock_;
    Handle waitEvent_ = kNullHandle;

    // Owner thread only.
    uint32_t windows_ = 0;  // a thread without windows cannot be sent to
    bool quitPosted_ = false;
    int32_t quitCode_ = 0;
    std::vector<std::shared_ptr<Connection>> incoming_;
    std::unordered_map<uint64_t, std::shared_ptr<Link>> links_;  // by pid << 32 | tid
    std::vector<std::unique_ptr<std::byte[]>> buffers_;          // one per nesting depth of serving
    size_t depth_ = 0;
};

}  // namespace plat::ui
