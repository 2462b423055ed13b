// Message queues within one process: posting, sending between threads, quitting, timers on the
// injected clock, waits on handles and the queue, and the frames other processes send.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <latch>
#include <span>
#include <thread>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/sync/Sync.h"
#include "platform/testsupport/ManualClock.h"
#include "platform/ui/ThreadQueue.h"
#include "platform/ui/Ui.h"
#include "platform/ui/tests/UiTestSupport.h"
#include "platform/ui/transport/Endpoint.h"
#include "platform/ui/transport/Frame.h"
#include "platform/ui/transport/PendingConnections.h"

namespace {

using namespace plat;
using uitest::Probe;
using uitest::WindowThread;

// A guard against a broken implementation hanging the suite: no test waits for it to pass.
constexpr auto kHang = std::chrono::seconds(20);

template <class T>
T awaitResult(std::future<T>& f) {
    if (f.wait_for(kHang) != std::future_status::ready) {
        ADD_FAILURE() << "hung";
        std::abort();
    }
    return f.get();
}

// Waits until the thread's queue holds `count` sends from other threads.
void awaitPendingSends(uint32_t threadId, size_t count) {
    auto queue = ui::ThreadQueue::find(threadId);
    ASSERT_NE(queue, nullptr);
    while (queue->pendingSends() != count) std::this_thread::yield();
}

TEST(MessageQueue, PostedMessagesKeepTheirOrderAndQuitComesLast) {
    std::vector<WParam> dispatched;
    Probe probe;
    probe.handler = [&](Hwnd, uint32_t message, WParam wParam, LParam) -> LResult {
        if (message >= WM_USER) dispatched.push_back(wParam);
        return 0;
    };
    const Hwnd hwnd = uitest::createProbe(probe);
    ASSERT_NE(hwnd, 0u);

    EXPECT_TRUE(postMessage(hwnd, WM_USER, 1, 0));
    EXPECT_TRUE(postThreadMessage(currentThreadId(), WM_USER + 5, 2, -2));
    EXPECT_TRUE(postMessage(hwnd, WM_USER + 1, 3, 0));
    postQuitMessage(4);
    EXPECT_TRUE(postMessage(0, WM_USER, 5, 0));  // hwnd 0: the calling thread

    Msg msg;
    // Without removing, the first stays first; filters pick past it.
    ASSERT_TRUE(peekMessage(msg, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 1u);
    ASSERT_TRUE(peekMessage(msg, 0, WM_USER + 1, WM_USER + 5, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    EXPECT_EQ(msg.hwnd, 0u);
    EXPECT_EQ(msg.lParam, -2);
    ASSERT_TRUE(peekMessage(msg, hwnd, WM_USER + 1, WM_USER + 1, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 3u);

    std::vector<WParam> order;
    while (getMessage(msg)) {
        order.push_back(msg.wParam);
        dispatchMessage(msg);
    }
    EXPECT_EQ(order, (std::vector<WParam>{1, 2, 3, 5}));
    EXPECT_EQ(dispatched, (std::vector<WParam>{1, 3}));  // thread messages reach no window
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 4u);
    EXPECT_FALSE(peekMessage(msg, 0, 0, 0, PM_REMOVE));  // the quit was taken

    EXPECT_FALSE(postMessage(hwnd, WM_COPYDATA, 0, 0));
    EXPECT_EQ(getLastError(), ERROR_MESSAGE_SYNC_ONLY);
    EXPECT_FALSE(postThreadMessage(0x7FFFFFF0, WM_USER, 0, 0));
    EXPECT_EQ(getLastError(), ERROR_INVALID_THREAD_ID);
    destroyWindow(hwnd);
    EXPECT_FALSE(postMessage(hwnd, WM_USER, 0, 0));
    EXPECT_EQ(getLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(MessageQueue, SendToTheThreadsOwnWindowIsADirectCall) {
    int depth = 0;
    std::vector<uint32_t> seen;
    Probe probe;
    probe.handler = [&](Hwnd hwnd, uint32_t message, WParam wParam, LParam) -> LResult {
        seen.push_back(message);
        EXPECT_FALSE(inSendMessage());
        EXPECT_EQ(currentSenderPid(), 0u);
        if (message == WM_USER + 1 && depth++ == 0) return sendMessage(hwnd, WM_USER + 1, wParam, 0) + 1;
        return static_cast<LResult>(wParam);
    };
    const Hwnd hwnd = uitest::createProbe(probe);
    ASSERT_NE(hwnd, 0u);
    postMessage(hwnd, WM_USER + 2, 0, 0);
    seen.clear();
    // Called at once and nested, without looking at the queue (the posted message waits).
    EXPECT_EQ(sendMessage(hwnd, WM_USER + 1, 41, 0), 42);
    EXPECT_EQ(seen, (std::vector<uint32_t>{WM_USER + 1, WM_USER + 1}));
    Msg msg;
    ASSERT_TRUE(peekMessage(msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 2u);
    destroyWindow(hwnd);
}

TEST(MessageQueue, CrossThreadSendWaitsForTheOwnersProcedure) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<uint32_t> procThread{0}, senderPid{0};
    std::atomic<bool> inSendForSent{false}, inSendForPosted{true};
    Probe probe;
    probe.handler = [&](Hwnd, uint32_t message, WParam wParam, LParam) -> LResult {
        if (message == WM_USER + 1) {
            procThread = currentThreadId();
            inSendForSent = inSendMessage();
            senderPid = currentSenderPid();
            entered.set_value();
            released.wait();
            return static_cast<LResult>(wParam) + 1;
        }
        if (message == WM_USER + 2) inSendForPosted = inSendMessage();
        return 0;
    };
    WindowThread owner(probe);

    std::future<LResult> sent = std::async(std::launch::async, [&] {
        const LResult result = sendMessage(owner.hwnd(), WM_USER + 1, 6, 0);
        EXPECT_FALSE(inSendMessage());  // the flag belongs to the receiver
        return result;
    });
    entered.get_future().wait();
    // The procedure has not returned, so the sender cannot have.
    EXPECT_NE(sent.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    release.set_value();
    EXPECT_EQ(awaitResult(sent), 7);
    EXPECT_EQ(procThread.load(), owner.threadId());
    EXPECT_TRUE(inSendForSent.load());
    EXPECT_EQ(senderPid.load(), static_cast<uint32_t>(getpid()));

    std::promise<void> postedDone;
    probe.handler = [&](Hwnd, uint32_t message, WParam, LParam) -> LResult {
        if (message == WM_USER + 2) {
            inSendForPosted = inSendMessage();
            postedDone.set_value();
        }
        return 0;
    };
    postMessage(owner.hwnd(), WM_USER + 2, 0, 0);
    postedDone.get_future().wait();
    EXPECT_FALSE(inSendForPosted.load());
}

TEST(MessageQueue, ThreadsSendingToEachOtherDoNotDeadlock) {
    constexpr uint32_t kPing = WM_USER + 1;   // answered with the owner's thread id
    constexpr uint32_t kStart = WM_USER + 2;  // send kPing to the window in wParam
    constexpr uint32_t kRelay = WM_USER + 3;  // send kPing back to the window in wParam, inside a send
    // Both threads are in their handlers before either sends, so neither can serve the other's send
    // from its plain loop: each must serve it while it waits in its own send.
    std::latch bothStarting(2);
    std::atomic<int> servedWhileSending{0};
    thread_local bool tSending = false;
    std::promise<LResult> fromA, fromB;
    Probe a, b;
    auto handler = [&](std::promise<LResult>& out) {
        return [&](Hwnd, uint32_t message, WParam wParam, LParam) -> LResult {
            switch (message) {
                case kPing:
                    if (tSending && inSendMessage()) ++servedWhileSending;
                    return currentThreadId();
                case kStart:
                    bothStarting.arrive_and_wait();
                    tSending = true;
                    out.set_value(sendMessage(static_cast<Hwnd>(wParam), kPing, 0, 0));
                    tSending = false;
                    return 0;
                case kRelay:
                    return sendMessage(static_cast<Hwnd>(wParam), kPing, 0, 0);
                default:
                    return 0;
            }
        };
    };
    a.handler = handler(fromA);
    b.handler = handler(fromB);
    WindowThread threadA(a), threadB(b);
    postMessage(threadA.hwnd(), kStart, threadB.hwnd(), 0);
    postMessage(threadB.hwnd(), kStart, threadA.hwnd(), 0);
    auto resultA = fromA.get_future();
    auto resultB = fromB.get_future();
    EXPECT_EQ(awaitResult(resultA), static_cast<LResult>(threadB.threadId()));
    EXPECT_EQ(awaitResult(resultB), static_cast<LResult>(threadA.threadId()));
    // Whichever send was answered first was answered by a thread inside its own send (the other one
    // may then be served from the plain loop once its sender is back there).
    EXPECT_GE(servedWhileSending.load(), 1);

    // Nested: C sends to B, whose procedure sends back to C, which is still waiting for B.
    std::future<LResult> nested = std::async(std::launch::async, [&] {
        std::promise<LResult> relayed;
        Probe c;
        c.handler = [&](Hwnd hwnd, uint32_t message, WParam, LParam) -> LResult {
            if (message == kStart) relayed.set_value(sendMessage(threadB.hwnd(), kRelay, hwnd, 0));
            return message == kPing ? 99 : 0;
        };
        WindowThread threadC(c);
        postMessage(threadC.hwnd(), kStart, 0, 0);
        auto f = relayed.get_future();
        return awaitResult(f);
    });
    EXPECT_EQ(awaitResult(nested), 99);
}

TEST(MessageQueue, PendingSendsFailWhenTheWindowOrItsThreadGoes) {
    constexpr uint32_t kBusy = WM_USER + 1;
    constexpr uint32_t kHello = WM_USER + 2;
    struct Case {
        const char* what;
        bool destroyWindow;  // else the thread ends
        uint32_t error;
    };
    for (const Case& c : {Case{"window destroyed", true, ERROR_INVALID_WINDOW_HANDLE},
                          Case{"thread ended", false, ERROR_BROKEN_PIPE}}) {
        SCOPED_TRACE(c.what);
        Probe probe;
        WindowThread* self = nullptr;
        std::promise<void> busy;
        probe.handler = [&](Hwnd hwnd, uint32_t message, WParam, LParam) -> LResult {
            if (message == kBusy) {
                // Busy while the send comes in; then leave it unanswered.
                busy.set_value();
                awaitPendingSends(currentThreadId(), 1);
                if (c.destroyWindow) {
                    destroyWindow(hwnd);
                } else {
                    self->stopAfterDispatch = true;
                }
            }
            return message == kHello ? 1 : 0;
        };
        WindowThread owner(probe);
        self = &owner;
        postMessage(owner.hwnd(), kBusy, 0, 0);
        busy.get_future().wait();
        std::future<std::pair<uint32_t, LResult>> sent = std::async(std::launch::async, [&] {
            LResult result = -1;
            const uint32_t error = trySendMessage(owner.hwnd(), kHello, 0, 0, result);
            return std::pair{error, result};
        });
        const auto [error, result] = awaitResult(sent);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(result, 0);
        owner.join();
        EXPECT_FALSE(isWindow(owner.hwnd()));
    }
}

TEST(MessageQueue, CopyDataIsBoundedAndPassedThroughInTheProcess) {
    std::vector<uint8_t> seen;
    Probe probe;
    probe.handler = [&](Hwnd, uint32_t message, WParam, LParam lParam) -> LResult {
        if (message != WM_COPYDATA) return 0;
        const auto* copy = reinterpret_cast<const CopyDataStruct*>(lParam);
        const auto* bytes = static_cast<const uint8_t*>(copy->lpData);
        seen.assign(bytes, bytes + copy->cbData);
        return copy->dwData;
    };
    WindowThread owner(probe);
    std::vector<uint8_t> data(kMaxCopyData, 0x5A);
    CopyDataStruct copy{0x1408, static_cast<uint32_t>(data.size()), data.data()};
    EXPECT_EQ(sendMessage(owner.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LParam>(&copy)), 0x1408);
    EXPECT_EQ(seen, data);

    LResult result = 0;
    copy.cbData = kMaxCopyData + 1;
    EXPECT_EQ(trySendMessage(owner.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LParam>(&copy), result),
              ERROR_INVALID_PARAMETER);
    copy = CopyDataStruct{1, 4, nullptr};
    EXPECT_EQ(trySendMessage(owner.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LParam>(&copy), result),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(trySendMessage(owner.hwnd(), WM_COPYDATA, 0, 0, result), ERROR_INVALID_PARAMETER);
}

// What a procedure saw of the descriptors that came with a WM_COPYDATA: their number and the byte read
// from the second, which it takes and keeps (the test closes it).
struct TakenDescriptor {
    size_t count = 0;
    int fd = -1;
    char byte = 0;
};

LResult takeSecond(TakenDescriptor& taken) {
    taken.count = sentDescriptorCount();
    taken.fd = takeSentDescriptor(1);
    if (taken.fd >= 0 && ::recv(taken.fd, &taken.byte, 1, 0) != 1) taken.byte = '?';
    EXPECT_EQ(takeSentDescriptor(1), -1);  // once only
    EXPECT_EQ(takeSentDescriptor(kMaxSentDescriptors), -1);
    return 1;
}

TEST(MessageQueue, DescriptorsGoWithACopyDataAndWhatIsNotTakenIsClosed) {
    TakenDescriptor taken;
    Probe probe;
    probe.handler = [&](Hwnd, uint32_t message, WParam, LParam) -> LResult {
        return message == WM_COPYDATA ? takeSecond(taken) : 0;
    };
    WindowThread other(probe);
    const Hwnd own = uitest::createProbe(probe, "own");
    for (const Hwnd hwnd : {own, other.hwnd()}) {
        SCOPED_TRACE(hwnd == own ? "the thread's own window" : "another thread's window");
        taken = {};
        uitest::SocketPairs pairs(4);
        CopyDataStruct copy{1, 0, nullptr};
        LResult result = 0;
        ASSERT_EQ(trySendMessageWithDescriptors(hwnd, WM_COPYDATA, 0, reinterpret_cast<LParam>(&copy),
                                                pairs.far(), result),
                  0u);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(taken.count, 4u);
        EXPECT_EQ(taken.byte, 'b');
        // Ours stay ours; of the receiver's copies only the one it took is open.
        for (int fd : pairs.far()) EXPECT_GE(::fcntl(fd, F_GETFD), 0);
        pairs.dropFar();
        for (size_t i : {0u, 2u, 3u}) EXPECT_TRUE(pairs.farClosed(i)) << i;
        EXPECT_FALSE(pairs.farClosed(1));
        ::close(taken.fd);
        EXPECT_TRUE(pairs.farClosed(1));
    }
    // Outside a WM_COPYDATA there are none.
    EXPECT_EQ(sentDescriptorCount(), 0u);
    EXPECT_EQ(takeSentDescriptor(0), -1);

    // Only WM_COPYDATA carries them, at most four, and only open ones.
    uitest::SocketPairs five(5);
    CopyDataStruct copy{1, 0, nullptr};
    const auto lParam = reinterpret_cast<LParam>(&copy);
    LResult result = 0;
    const int closed[] = {five.far()[0], -1};
    EXPECT_EQ(trySendMessageWithDescriptors(own, WM_USER, 0, 0, std::span(five.far()).first(1), result),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(trySendMessageWithDescriptors(own, WM_COPYDATA, 0, lParam, five.far(), result),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(trySendMessageWithDescriptors(own, WM_COPYDATA, 0, lParam, std::span(closed).last(1), result),
              ERROR_INVALID_PARAMETER);
    destroyWindow(own);
}

// A peer may put descriptors on any frame by hand: with anything but a WM_COPYDATA they are closed
// unseen, and so are those of a WM_COPYDATA whose procedure takes none.
TEST(Endpoint, DescriptorsOnOtherFramesAreClosedUnseen) {
    std::atomic<size_t> seen{0};
    Probe probe;
    probe.handler = [&](Hwnd, uint32_t message, WParam, LParam) -> LResult {
        seen += sentDescriptorCount();
        return message == WM_USER ? 5 : 0;
    };
    WindowThread owner(probe);
    sockaddr_un address{};
    ASSERT_TRUE(ui::Endpoint::socketAddress(static_cast<uint32_t>(getpid()), address));
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ui::FrameHeader hello = ui::makeFrame(ui::FrameKind::Hello);
    hello.threadId = owner.threadId();
    ASSERT_EQ(::send(fd, &hello, sizeof hello, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof hello));

    uitest::SocketPairs pairs(3);
    auto sendWithDescriptors = [&](ui::FrameHeader frame, size_t first) {
        iovec iov{&frame, sizeof frame};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr header{};
        header.msg_iov = &iov;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &pairs.far()[first], sizeof(int));
        ASSERT_EQ(::sendmsg(fd, &header, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof frame));
    };
    ui::FrameHeader post = ui::makeFrame(ui::FrameKind::Post);
    post.hwnd = owner.hwnd();
    post.message = WM_USER;
    sendWithDescriptors(post, 0);
    ui::FrameHeader send = ui::makeFrame(ui::FrameKind::Send);
    send.seq = 1;
    send.hwnd = owner.hwnd();
    send.message = WM_USER;
    sendWithDescriptors(send, 1);
    send.seq = 2;
    send.message = WM_COPYDATA;
    sendWithDescriptors(send, 2);
    for (uint32_t seq : {1u, 2u}) {
        ui::FrameHeader reply{};
        ASSERT_EQ(::recv(fd, &reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
        EXPECT_EQ(reply.seq, seq);
        EXPECT_EQ(reply.status, 0u);
    }
    ::close(fd);
    EXPECT_EQ(seen.load(), 1u);  // only the WM_COPYDATA's, and nobody took it
    pairs.dropFar();
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(pairs.farClosed(i)) << i;
}

std::atomic<int> gThreadTimerTicks{0};
void threadTimerProc(Hwnd hwnd, uint32_t message, uint64_t, uint32_t) {
    if (hwnd == 0 && message == WM_TIMER) ++gThreadTimerTicks;
}

TEST(Timer, FiresFromTheLoopWhenTheInjectedClockIsStepped) {
    ScopedManualClock clock;
    std::vector<WParam> fired;
    Probe probe;
    probe.handler = [&](Hwnd, uint32_t message, WParam wParam, LParam) -> LResult {
        if (message == WM_TIMER) fired.push_back(wParam);
        return 0;
    };
    const Hwnd hwnd = uitest::createProbe(probe);
    ASSERT_NE(hwnd, 0u);
    EXPECT_EQ(setTimer(hwnd, 7, 100), 7u);
    EXPECT_EQ(setTimer(hwnd, 8, 1), 8u);  // raised to USER_TIMER_MINIMUM
    Msg msg;
    auto drain = [&] {
        while (peekMessage(msg, 0, 0, 0, PM_REMOVE)) dispatchMessage(msg);
    };
    drain();
    EXPECT_TRUE(fired.empty());
    clock->advance(USER_TIMER_MINIMUM);
    drain();
    EXPECT_EQ(fired, (std::vector<WParam>{8}));
    EXPECT_TRUE(killTimer(hwnd, 8));
    EXPECT_FALSE(killTimer(hwnd, 8));
    EXPECT_EQ(getLastError(), ERROR_TIMER_NOT_FOUND);

    fired.clear();
    clock->advance(100 - USER_TIMER_MINIMUM - 1);
    drain();
    EXPECT_TRUE(fired.empty());
    clock->advance(1);
    ASSERT_TRUE(peekMessage(msg, 0, 0, 0, PM_NOREMOVE));  // looking leaves it due
    EXPECT_EQ(msg.message, WM_TIMER);
    drain();
    EXPECT_EQ(fired, (std::vector<WParam>{7}));
    // Late by several periods: one WM_TIMER, the next a whole period on.
    clock->advance(350);
    drain();
    EXPECT_EQ(fired.size(), 2u);
    clock->advance(99);
    drain();
    EXPECT_EQ(fired.size(), 2u);
    clock->advance(1);
    drain();
    EXPECT_EQ(fired.size(), 3u);

    // A thread timer with a timer procedure: dispatchMessage calls the procedure.
    const int ticksBefore = gThreadTimerTicks.load();
    const uint64_t id = setTimer(0, 0, 50, threadTimerProc);
    EXPECT_NE(id, 0u);
    clock->advance(50);
    ASSERT_TRUE(peekMessage(msg, 0, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(msg.wParam, id);
    EXPECT_EQ(msg.lParam, reinterpret_cast<LParam>(threadTimerProc));
    dispatchMessage(msg);
    EXPECT_EQ(gThreadTimerTicks.load(), ticksBefore + 1);
    EXPECT_TRUE(killTimer(0, id));
    // A posted WM_TIMER naming a procedure of no running timer calls nothing.
    postThreadMessage(currentThreadId(), WM_TIMER, id, reinterpret_cast<LParam>(threadTimerProc));
    ASSERT_TRUE(peekMessage(msg, 0, 0, 0, PM_REMOVE));
    dispatchMessage(msg);
    EXPECT_EQ(gThreadTimerTicks.load(), ticksBefore + 1);

    // A loop blocked in getMessage wakes when the clock passes the timer: its wait is sliced.
    std::promise<Hwnd> created;
    std::future<WParam> blocked = std::async(std::launch::async, [&] {
        Probe other;
        const Hwnd w = uitest::createProbe(other);
        setTimer(w, 3, 1000);
        created.set_value(w);
        Msg m;
        getMessage(m);
        destroyWindow(w);
        return m.message == WM_TIMER ? m.wParam : 0;
    });
    created.get_future().wait();
    EXPECT_NE(blocked.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    clock->advance(1000);
    EXPECT_EQ(awaitResult(blocked), 3u);

    destroyWindow(hwnd);  // its timers go with it
    clock->advance(1000);
    EXPECT_FALSE(peekMessage(msg, 0, 0, 0, PM_REMOVE));
}

TEST(MsgWait, WakesForHandlesAndForMessages) {
    Handle event = kNullHandle;
    ASSERT_EQ(createEvent(nullptr, false, false, event), 0u);
    const Handle handles[] = {event};

    EXPECT_EQ(msgWaitForMultipleObjects(handles, 0), WAIT_TIMEOUT);
    setEvent(event);
    EXPECT_EQ(msgWaitForMultipleObjects(handles, 0), WAIT_OBJECT_0);
    postThreadMessage(currentThreadId(), WM_USER, 0, 0);
    EXPECT_EQ(msgWaitForMultipleObjects(handles, INFINITE), WAIT_OBJECT_0 + 1);  // already there counts
    Msg msg;
    ASSERT_TRUE(peekMessage(msg, 0, 0, 0, PM_REMOVE));

    // A send is served inside the wait without ending it; a post from another thread ends it.
    Probe probe;
    probe.handler = [](Hwnd, uint32_t message, WParam, LParam) -> LResult {
        return message == WM_USER ? 5 : 0;
    };
    const Hwnd hwnd = uitest::createProbe(probe);
    const uint32_t self = currentThreadId();
    std::thread other([&] {
        EXPECT_EQ(sendMessage(hwnd, WM_USER, 0, 0), 5);
        postThreadMessage(self, WM_USER + 1, 0, 0);
    });
    EXPECT_EQ(msgWaitForMultipleObjects(handles, INFINITE), WAIT_OBJECT_0 + 1);
    other.join();
    ASSERT_TRUE(peekMessage(msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1u);

    // An event set by another thread while we wait.
    std::thread setter([&] { setEvent(event); });
    EXPECT_EQ(msgWaitForMultipleObjects(handles, INFINITE), WAIT_OBJECT_0);
    setter.join();

    // Time-outs run on the injected clock: the wait ends once the clock has moved 5 s past its start.
    {
        ScopedManualClock clock;
        std::future<uint32_t> waiting =
            std::async(std::launch::async, [&] { return msgWaitForMultipleObjects(handles, 5000); });
        uint64_t stepped = 0;
        while (waiting.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
               stepped < 1'000'000) {
            clock->advance(500);
            stepped += 500;
        }
        EXPECT_EQ(awaitResult(waiting), WAIT_TIMEOUT);
        EXPECT_GE(stepped, 5000u);
    }
    std::vector<Handle> tooMany(64, event);
    EXPECT_EQ(msgWaitForMultipleObjects(tooMany, 0), WAIT_FAILED);
    EXPECT_EQ(getLastError(), ERROR_INVALID_PARAMETER);
    destroyWindow(hwnd);
    closeHandle(event);
}

TEST(Frame, MalformedFramesAreRefused) {
    using ui::FrameHeader;
    using ui::FrameKind;
    auto frame = [](FrameKind kind) {
        FrameHeader h = ui::makeFrame(kind);
        h.hwnd = 0x10001;
        h.threadId = kind == FrameKind::Hello ? 77 : 0;
        return h;
    };
    struct Case {
        const char* what;
        FrameHeader header;
        size_t payload;  // bytes sent after the header
        bool valid;
    };
    FrameHeader copy = frame(FrameKind::Send);
    copy.message = WM_COPYDATA;
    copy.payloadSize = 64;
    FrameHeader plainWithPayload = frame(FrameKind::Send);
    plainWithPayload.payloadSize = 4;
    FrameHeader badMagic = frame(FrameKind::Post);
    badMagic.magic ^= 1;
    FrameHeader badVersion = frame(FrameKind::Post);
    badVersion.version = 2;
    FrameHeader badKind = frame(FrameKind::Post);
    badKind.kind = 9;
    FrameHeader reserved = frame(FrameKind::Reply);
    reserved.reserved = 1;
    FrameHeader sizeMismatch = copy;
    sizeMismatch.payloadSize = 63;
    FrameHeader tooLarge = copy;
    tooLarge.payloadSize = kMaxCopyData + 1;
    FrameHeader postedCopy = frame(FrameKind::Post);
    postedCopy.message = WM_COPYDATA;
    FrameHeader helloNobody = frame(FrameKind::Hello);
    helloNobody.threadId = 0;
    FrameHeader sendNowhere = frame(FrameKind::Send);
    sendNowhere.hwnd = 0;
    FrameHeader create = frame(FrameKind::Send);
    create.message = WM_CREATE;
    FrameHeader arrival = frame(FrameKind::Post);
    arrival.message = WM_DEVICECHANGE;
    arrival.wParam = 0x8000;
    FrameHeader arrivalBlock = arrival;
    arrivalBlock.lParam = 0x1000;
    const Case cases[] = {
        {"hello", frame(FrameKind::Hello), 0, true},
        {"send", frame(FrameKind::Send), 0, true},
        {"copy data", copy, 64, true},
        {"post", frame(FrameKind::Post), 0, true},
        {"reply", frame(FrameKind::Reply), 0, true},
        {"payload on a plain send", plainWithPayload, 4, false},
        {"magic", badMagic, 0, false},
        {"version", badVersion, 0, false},
        {"kind", badKind, 0, false},
        {"reserved", reserved, 0, false},
        {"size mismatch", sizeMismatch, 64, false},
        {"too large", tooLarge, kMaxCopyData + 1, false},
        {"posted copy data", postedCopy, 0, false},
        {"hello to nobody", helloNobody, 0, false},
        {"send to no window", sendNowhere, 0, false},
        {"device arrival", arrival, 0, true},
        {"a pointer of another process: WM_CREATE", create, 0, false},
        {"a pointer of another process: WM_DEVICECHANGE's block", arrivalBlock, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<std::byte> packet(sizeof(FrameHeader) + c.payload);
        std::memcpy(packet.data(), &c.header, sizeof c.header);
        FrameHeader parsed{};
        EXPECT_EQ(ui::parseFrame(packet, kMaxCopyData, parsed), c.valid) << c.what;
    }
    std::vector<std::byte> shortPacket(sizeof(FrameHeader) - 1);
    FrameHeader parsed{};
    EXPECT_FALSE(ui::parseFrame(shortPacket, kMaxCopyData, parsed));
}

// A peer that speaks to our own socket directly: bad frames close its connection, good ones are served
// with the identity the kernel gives.
TEST(Endpoint, BadFramesCloseTheConnectionAndGoodOnesAreServed) {
    std::atomic<uint32_t> senderPid{0};
    Probe probe;
    probe.handler = [&](Hwnd, uint32_t message, WParam wParam, LParam lParam) -> LResult {
        senderPid = currentSenderPid();
        return message == WM_USER ? static_cast<LResult>(wParam) + lParam : 0;
    };
    WindowThread owner(probe);
    sockaddr_un address{};
    ASSERT_TRUE(ui::Endpoint::socketAddress(static_cast<uint32_t>(getpid()), address));

    auto connectAs = [&](uint32_t threadId) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ui::FrameHeader hello = ui::makeFrame(ui::FrameKind::Hello);
        hello.threadId = threadId;
        EXPECT_EQ(::send(fd, &hello, sizeof hello, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof hello));
        return fd;
    };
    auto closedByPeer = [](int fd) {
        char buffer[64];
        return ::recv(fd, buffer, sizeof buffer, 0) == 0;  // blocks until the peer answers or closes
    };

    // A good send: the 32 bits of each parameter, lParam sign-extended.
    int fd = connectAs(owner.threadId());
    ui::FrameHeader send = ui::makeFrame(ui::FrameKind::Send);
    send.seq = 1;
    send.hwnd = owner.hwnd();
    send.message = WM_USER;
    send.wParam = 10;
    send.lParam = static_cast<uint32_t>(-3);
    ASSERT_EQ(::send(fd, &send, sizeof send, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof send));
    ui::FrameHeader reply{};
    ASSERT_EQ(::recv(fd, &reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
    EXPECT_EQ(reply.kind, static_cast<uint16_t>(ui::FrameKind::Reply));
    EXPECT_EQ(reply.seq, 1u);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(reply.result, 7);
    EXPECT_EQ(senderPid.load(), static_cast<uint32_t>(getpid()));

    // A window that is not the thread's: an error answer, the connection stays.
    send.seq = 2;
    send.hwnd = 0xFFFF0FFF;
    ASSERT_EQ(::send(fd, &send, sizeof send, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof send));
    ASSERT_EQ(::recv(fd, &reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
    EXPECT_EQ(reply.status, ERROR_INVALID_WINDOW_HANDLE);

    // Garbage: dropped, and the connection closed.
    send.magic = 0x12345678;
    ASSERT_EQ(::send(fd, &send, sizeof send, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof send));
    EXPECT_TRUE(closedByPeer(fd));
    ::close(fd);

    // A reply where only sends and posts may come, and a hello to a thread without a queue.
    fd = connectAs(owner.threadId());
    ui::FrameHeader stray = ui::makeFrame(ui::FrameKind::Reply);
    ASSERT_EQ(::send(fd, &stray, sizeof stray, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof stray));
    EXPECT_TRUE(closedByPeer(fd));
    ::close(fd);
    fd = connectAs(0x7FFFFFF0);
    EXPECT_TRUE(closedByPeer(fd));
    ::close(fd);

    // The window thread still serves everyone else.
    EXPECT_EQ(sendMessage(owner.hwnd(), WM_USER, 1, 1), 2);
}

// Peers that connect and say nothing: each process keeps only its share of connections waiting, and
// the endpoint closes them once their time is up on the process's clock.
TEST(Endpoint, SilentConnectionsAreBoundedAndClosedWhenTheirTimeIsUp) {
    Probe probe;
    WindowThread owner(probe);  // the endpoint runs
    ScopedManualClock clock;
    sockaddr_un address{};
    ASSERT_TRUE(ui::Endpoint::socketAddress(static_cast<uint32_t>(getpid()), address));
    auto connectSilently = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    // Closed by the endpoint: the end is seen within the guard.
    auto closedByPeer = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kHang).count())) != 1) return false;
        char byte;
        return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
    };
    auto stillOpen = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    };

    // Connections are accepted in order: once the one beyond the share is turned away, the ones before
    // it have been taken in, and are still open.
    auto fillShare = [&] {
        std::vector<int> silent;
        for (size_t i = 0; i < ui::PendingConnections::kMaxPerPid; ++i) silent.push_back(connectSilently());
        const int beyondShare = connectSilently();
        EXPECT_TRUE(closedByPeer(beyondShare));
        ::close(beyondShare);
        for (const int fd : silent) EXPECT_TRUE(stillOpen(fd));
        return silent;
    };
    std::vector<int> silent = fillShare();
    clock->advance(ui::PendingConnections::kHelloTimeoutMs - 1);
    for (const int fd : silent) EXPECT_TRUE(stillOpen(fd));
    clock->advance(1);
    for (const int fd : silent) {
        EXPECT_TRUE(closedByPeer(fd));
        ::close(fd);
    }

    // Their places are free again; a hello that comes late is still served.
    silent = fillShare();
    ui::FrameHeader hello = ui::makeFrame(ui::FrameKind::Hello);
    hello.threadId = owner.threadId();
    ASSERT_EQ(::send(silent[0], &hello, sizeof hello, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof hello));
    ui::FrameHeader send = ui::makeFrame(ui::FrameKind::Send);
    send.seq = 1;
    send.hwnd = owner.hwnd();
    send.message = WM_USER;
    send.wParam = 5;
    ASSERT_EQ(::send(silent[0], &send, sizeof send, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof send));
    ui::FrameHeader reply{};
    ASSERT_EQ(::recv(silent[0], &reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
    EXPECT_EQ(reply.kind, static_cast<uint16_t>(ui::FrameKind::Reply));
    for (const int fd : silent) ::close(fd);
}

}  // namespace
