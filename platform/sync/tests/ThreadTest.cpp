// Threads: exit codes, the handle's signal, suspension (created suspended, of another thread, of itself);
// a critical section held for a scope.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/sync/Sync.h"

namespace plat {
namespace {

// Polls `done` for up to 10 s of real time (a bound for failures, not a time-out under test).
bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// True when `counter` does not move for `ms` of real time.
bool standsStill(const std::atomic<uint64_t>& counter, int ms) {
    const uint64_t before = counter.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return counter.load() == before;
}

TEST(Threads, ExitCodeIdAndSignalAtTheEnd) {
    Handle go = kNullHandle;
    ASSERT_EQ(createEvent(nullptr, true, false, go), 0u);
    std::atomic<uint32_t> seenId{0};
    Handle t = kNullHandle;
    uint32_t id = 0;
    ASSERT_EQ(createThread(
                  [&] {
                      seenId.store(currentThreadId());
                      waitForSingleObject(go, INFINITE);
                      return 42u;
                  },
                  false, t, &id),
              0u);
    uint32_t code = 0;
    EXPECT_EQ(getExitCodeThread(t, code), 0u);
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(waitForSingleObject(t, 0), WAIT_TIMEOUT);
    setEvent(go);
    ASSERT_EQ(waitForSingleObject(t, 10'000), WAIT_OBJECT_0);
    EXPECT_EQ(waitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_EQ(getExitCodeThread(t, code), 0u);
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(seenId.load(), id);
    EXPECT_NE(id, currentThreadId());
    EXPECT_EQ(currentProcessId(), static_cast<uint32_t>(::getpid()));
    closeHandle(t);
    closeHandle(go);
}

// The ids are kept once asked; a forked child, a new process with a new thread, has ids of its own.
TEST(Threads, IdsOfAForkedChildAreItsOwn) {
    const uint32_t parentPid = currentProcessId();
    const uint32_t parentTid = currentThreadId();
    ASSERT_EQ(parentTid, static_cast<uint32_t>(::gettid()));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool own = currentProcessId() == static_cast<uint32_t>(::getpid()) &&
                         currentThreadId() == static_cast<uint32_t>(::gettid()) &&
                         currentProcessId() != parentPid && currentThreadId() != parentTid;
        _exit(own ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(currentProcessId(), parentPid);
    EXPECT_EQ(currentThreadId(), parentTid);
}

TEST(Threads, CreatedSuspendedStartsOnTheLastResume) {
    std::atomic<bool> ran{false};
    Handle t = kNullHandle;
    ASSERT_EQ(createThread(
                  [&] {
                      ran.store(true);
                      return 7u;
                  },
                  true, t),
              0u);
    uint32_t previous = 99;
    EXPECT_EQ(suspendThread(t, &previous), 0u);
    EXPECT_EQ(previous, 1u);
    EXPECT_EQ(resumeThread(t, &previous), 0u);
    EXPECT_EQ(previous, 2u);
    EXPECT_EQ(waitForSingleObject(t, 20), WAIT_TIMEOUT);
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(resumeThread(t, &previous), 0u);
    EXPECT_EQ(previous, 1u);
    ASSERT_EQ(waitForSingleObject(t, 10'000), WAIT_OBJECT_0);
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(resumeThread(t, &previous), 0u);  // not suspended: nothing to do
    EXPECT_EQ(previous, 0u);
    closeHandle(t);
}

TEST(Threads, SuspendStopsARunningThread) {
    std::atomic<uint64_t> counter{0};
    std::atomic<bool> stop{false};
    Handle t = kNullHandle;
    ASSERT_EQ(createThread(
                  [&] {
                      while (!stop.load(std::memory_order_relaxed))
                          counter.fetch_add(1, std::memory_order_relaxed);
                      return 0u;
                  },
                  false, t),
              0u);
    ASSERT_TRUE(eventually([&] { return counter.load() > 0; }));
    uint32_t previous = 99;
    ASSERT_EQ(suspendThread(t, &previous), 0u);
    EXPECT_EQ(previous, 0u);
    // Stopped once suspendThread has returned: the counter no longer moves.
    EXPECT_TRUE(standsStill(counter, 30));
    EXPECT_EQ(suspendThread(t, &previous), 0u);
    EXPECT_EQ(previous, 1u);
    EXPECT_EQ(resumeThread(t, &previous), 0u);
    EXPECT_EQ(previous, 2u);
    EXPECT_TRUE(standsStill(counter, 20));
    EXPECT_EQ(resumeThread(t, &previous), 0u);
    EXPECT_EQ(previous, 1u);
    const uint64_t stopped = counter.load();
    EXPECT_TRUE(eventually([&] { return counter.load() > stopped; }));

    // Suspend and resume back to back many times: the thread always runs on.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(suspendThread(t, &previous), 0u);
        ASSERT_EQ(resumeThread(t, &previous), 0u);
        ASSERT_EQ(previous, 1u);
    }
    stop.store(true);
    EXPECT_EQ(waitForSingleObject(t, 10'000), WAIT_OBJECT_0);
    EXPECT_EQ(suspendThread(t, &previous), 0u);  // an ended thread is only counted
    closeHandle(t);
}

TEST(Threads, ThreadSuspendingItselfSleepsUntilResumed) {
    std::atomic<Handle> self{kNullHandle};
    std::atomic<bool> resumed{false};
    Handle t = kNullHandle;
    ASSERT_EQ(createThread(
                  [&] {
                      while (self.load() == kNullHandle) std::this_thread::yield();
                      uint32_t previous = 99;
                      suspendThread(self.load(), &previous);
                      resumed.store(true);
                      return previous;
                  },
                  false, t),
              0u);
    self.store(t);
    // Resuming a thread that is not suspended does nothing; keep trying until the resume finds it asleep.
    uint32_t previous = 0;
    ASSERT_TRUE(eventually([&] {
        resumeThread(t, &previous);
        return previous == 1;
    }));
    ASSERT_EQ(waitForSingleObject(t, 10'000), WAIT_OBJECT_0);
    EXPECT_TRUE(resumed.load());
    uint32_t code = 99;
    getExitCodeThread(t, code);
    EXPECT_EQ(code, 0u);  // its own suspend saw count 0
    closeHandle(t);
}

TEST(Threads, ClosedHandleLetsTheThreadFinish) {
    const size_t before = openHandleCount();
    Handle go = kNullHandle;
    ASSERT_EQ(createEvent(nullptr, true, false, go), 0u);
    std::atomic<bool> finished{false};
    Handle t = kNullHandle;
    ASSERT_EQ(createThread(
                  [&finished, go] {
                      waitForSingleObject(go, INFINITE);
                      finished.store(true);
                      return 0u;
                  },
                  false, t),
              0u);
    EXPECT_EQ(closeHandle(t), 0u);
    setEvent(go);
    EXPECT_TRUE(eventually([&] { return finished.load(); }));
    closeHandle(go);
    EXPECT_EQ(openHandleCount(), before);
}

// std::lock_guard holds a critical section for its scope: another thread cannot have it meanwhile, the
// holder can take it again (it is recursive), and it is free once the scope ends.
TEST(Threads, ACriticalSectionIsHeldForAScope) {
    CriticalSection section;
    auto otherThreadGets = [&] {
        bool got = false;
        std::thread([&] {
            got = section.try_lock();
            if (got) section.unlock();
        }).join();
        return got;
    };
    {
        std::lock_guard guard(section);
        EXPECT_FALSE(otherThreadGets());
        std::lock_guard again(section);
    }
    EXPECT_TRUE(otherThreadGets());
}

TEST(Threads, BadArguments) {
    Handle t = 1;
    EXPECT_EQ(createThread({}, false, t), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(t, kNullHandle);
    Handle e = kNullHandle;
    ASSERT_EQ(createEvent(nullptr, true, false, e), 0u);
    uint32_t value = 0;
    for (Handle bad : {e, Handle{0x7777}}) {
        EXPECT_EQ(getExitCodeThread(bad, value), ERROR_INVALID_HANDLE);
        EXPECT_EQ(suspendThread(bad), ERROR_INVALID_HANDLE);
        EXPECT_EQ(resumeThread(bad), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(setEvent(Handle{0x7777}), ERROR_INVALID_HANDLE);
    EXPECT_EQ(releaseSemaphore(e), ERROR_INVALID_HANDLE);
    EXPECT_EQ(releaseMutex(e), ERROR_INVALID_HANDLE);
    closeHandle(e);
}

}  // namespace
}  // namespace plat
