// waitForSingleObject and waitForMultipleObjects: which object wins, what is consumed, what wakes a
// waiter, and time-outs on the manual clock.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/ObjectName.h"
#include "platform/shm/FileMapping.h"
#include "platform/sync/Sync.h"
#include "platform/sync/tests/ChildProcess.h"
#include "platform/sync/tests/TestNames.h"
#include "platform/testsupport/ManualClock.h"

namespace plat {
namespace {

using test::ChildProcess;
using test::uniqueName;

constexpr const char* kChild = "platform_sync_child";

// Polls `done` for up to 10 s of real time (a bound for failures, not a time-out under test).
bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A wait run on a thread of its own, its result readable once it has returned.
class BackgroundWait {
  public:
    explicit BackgroundWait(std::function<uint32_t()> wait)
        : thread_([this, wait = std::move(wait)] {
              tid_.store(static_cast<int>(::gettid()));
              result_.store(wait());
          }) {}
    ~BackgroundWait() { thread_.join(); }
    bool returned() const { return result_.load() != kPending; }
    uint32_t result() {
        EXPECT_TRUE(eventually([this] { return returned(); }));
        return result_.load();
    }
    // True once the thread sleeps in its wait: past the point where the wait read the clock.
    bool sleeping() const {
        const int tid = tid_.load();
        if (tid == 0 || returned()) return false;
        char buffer[512] = {};
        const int fd = ::open(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), O_RDONLY);
        if (fd < 0) return false;
        const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        const std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        const size_t end = text.rfind(')');
        return end != std::string::npos && text.size() > end + 2 && text[end + 2] == 'S';
    }

  private:
    static constexpr uint32_t kPending = 0xDEADu;
    std::atomic<int> tid_{0};
    std::atomic<uint32_t> result_{kPending};
    std::thread thread_;
};

struct Handles {
    std::vector<Handle> list;
    ~Handles() {
        for (Handle h : list) closeHandle(h);
    }
    Handle add(Handle h) {
        list.push_back(h);
        return h;
    }
};

Handle event(Handles& owned, bool manualReset, bool set, const char* name = nullptr) {
    Handle h = kNullHandle;
    EXPECT_EQ(createEvent(name, manualReset, set, h), 0u);
    return owned.add(h);
}

Handle semaphore(Handles& owned, int32_t count, const char* name = nullptr) {
    Handle h = kNullHandle;
    EXPECT_EQ(createSemaphore(name, count, 10, h), 0u);
    return owned.add(h);
}

TEST(WaitAny, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
    Handles owned;
    Handle m = kNullHandle;
    ASSERT_EQ(createMutex(nullptr, false, m), 0u);
    owned.add(m);
    const std::vector<Handle> objects = {
        event(owned, false, false),  // 0
        semaphore(owned, 0),         // 1
        event(owned, false, true),   // 2: signalled
        semaphore(owned, 1),         // 3: signalled
        m,                           // 4: free
    };
    EXPECT_EQ(waitForMultipleObjects(objects, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(waitForSingleObject(objects[2], 0), WAIT_TIMEOUT);  // the auto-reset event was consumed
    EXPECT_EQ(waitForMultipleObjects(objects, 0), WAIT_OBJECT_0 + 3);
    EXPECT_EQ(waitForMultipleObjects(objects, 0), WAIT_OBJECT_0 + 4);  // the mutex, now ours
    EXPECT_EQ(releaseMutex(m), 0u);
    EXPECT_EQ(releaseMutex(m), ERROR_NOT_OWNER);

    // With the mutex held by another thread nothing is signalled.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        held.store(waitForSingleObject(m, INFINITE) == WAIT_OBJECT_0);
        while (!release.load()) std::this_thread::yield();
        releaseMutex(m);
    });
    EXPECT_TRUE(eventually([&] { return held.load(); }));
    EXPECT_EQ(waitForMultipleObjects(objects, 0), WAIT_TIMEOUT);
    release.store(true);
    holder.join();
}

TEST(WaitAny, BadArgumentsFail) {
    Handles owned;
    const Handle e = event(owned, true, true);
    std::vector<Handle> many(kMaximumWaitObjects + 1, e);
    setLastError(0);
    EXPECT_EQ(waitForMultipleObjects(many, 0), WAIT_FAILED);
    EXPECT_EQ(getLastError(), ERROR_INVALID_PARAMETER);
    many.pop_back();
    EXPECT_EQ(waitForMultipleObjects(many, 0), WAIT_OBJECT_0);  // 64 is allowed
    EXPECT_EQ(waitForMultipleObjects({}, 0), WAIT_FAILED);
    EXPECT_EQ(getLastError(), ERROR_INVALID_PARAMETER);

    Handle mapping = kNullHandle;
    ASSERT_EQ(createFileMapping(nullptr, 16, mapping), 0u);
    owned.add(mapping);
    for (Handle bad : {Handle{0x7777}, kNullHandle, mapping}) {
        setLastError(0);
        const Handle list[] = {e, bad};
        EXPECT_EQ(waitForMultipleObjects(list, 0), WAIT_FAILED);
        EXPECT_EQ(getLastError(), ERROR_INVALID_HANDLE);
        setLastError(0);
        EXPECT_EQ(waitForSingleObject(bad, 0), WAIT_FAILED);
        EXPECT_EQ(getLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST(WaitAny, WokenBySignalsFromThreadsAndProcesses) {
    Handles owned;
    const std::string nameA = uniqueName("any-a");
    const std::string nameB = uniqueName("any-b");
    const Handle a = event(owned, false, false, nameA.c_str());
    const Handle b = event(owned, false, false, nameB.c_str());
    {
        // Another process sets the second event.
        BackgroundWait wait([&] { return waitForMultipleObjects(std::vector<Handle>{a, b}, 10'000); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ChildProcess child(kChild, {"event-set", nameB});
        EXPECT_EQ(child.readLine(), "0");
        EXPECT_EQ(wait.result(), WAIT_OBJECT_0 + 1);
    }
    {
        // A thread of this process ends; a semaphore is released.
        const Handle go = event(owned, true, false);
        Handle t = kNullHandle;
        ASSERT_EQ(createThread([go] { return waitForSingleObject(go, 10'000); }, false, t), 0u);
        owned.add(t);
        BackgroundWait wait([&] { return waitForMultipleObjects(std::vector<Handle>{a, t}, 10'000); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(wait.returned());
        setEvent(go);
        EXPECT_EQ(wait.result(), WAIT_OBJECT_0 + 1);

        const Handle s = semaphore(owned, 0);
        BackgroundWait semaphoreWait([&] {
            return waitForMultipleObjects(std::vector<Handle>{a, s}, 10'000);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(releaseSemaphore(s, 2), 0u);
        EXPECT_EQ(semaphoreWait.result(), WAIT_OBJECT_0 + 1);
        EXPECT_EQ(waitForSingleObject(s, 0), WAIT_OBJECT_0);  // one of the two was taken
    }
    {
        // A process dies owning a named mutex: no one bumps the wake word, the waiter still sees it.
        const std::string name = uniqueName("any-mutex");
        Handle m = kNullHandle;
        ASSERT_EQ(createMutex(name.c_str(), false, m), 0u);
        owned.add(m);
        ChildProcess child(kChild, {"mutex-hold", name});
        ASSERT_EQ(child.readLine(), "owned");
        std::atomic<uint32_t> released{WAIT_FAILED};
        BackgroundWait wait([&] {
            const uint32_t result = waitForMultipleObjects(std::vector<Handle>{a, m}, 10'000);
            released.store(releaseMutex(m));
            return result;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        child.kill();
        EXPECT_EQ(wait.result(), WAIT_ABANDONED_0 + 1);
        EXPECT_EQ(released.load(), 0u);
    }
}

// Any local user may make a file under the namespace's wake-word name before us. A wait on objects of
// this process alone does not need that word: it goes on working (woken by a thread's signal), and only a
// wait that holds an object other processes can signal is refused.
TEST(WaitAny, AWakeWordPlantedByAnotherUserStopsNoWaitOnObjectsOfThisProcess) {
    ::setenv("VESK_NAMESPACE", uniqueName("planted-wake").c_str(), 1);
    std::string key;
    ASSERT_EQ(objectKey("w", key), 0u);
    key.back() = '_';
    key += "wake";
    const std::string path = std::string("/dev/shm") + key;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << path;
    if (::geteuid() == 0) {
        ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    }
    ASSERT_EQ(::fchmod(fd, 0666), 0);
    ::close(fd);
    struct Unplant {
        std::string path;
        ~Unplant() { ::unlink(path.c_str()); }
    } unplant{path};

    Handles owned;
    const Handle a = event(owned, false, false);
    const Handle b = event(owned, false, false);
    BackgroundWait wait([&] { return waitForMultipleObjects(std::vector<Handle>{a, b}, 10'000); });
    ASSERT_TRUE(eventually([&] { return wait.sleeping(); }));
    setEvent(b);
    EXPECT_EQ(wait.result(), WAIT_OBJECT_0 + 1);

    // The namespace's word is looked up once in a process's life, and a test before this one may have
    // looked it up already: the wait that needs it runs in a process of its own, in the planted namespace.
    ChildProcess child(kChild, {"wait-shared", uniqueName("shared")});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.readLine(), std::to_string(WAIT_FAILED) + " " + std::to_string(ERROR_ACCESS_DENIED));
    EXPECT_EQ(child.wait(), 0);  // its objects closed, nothing of it is left
}

// Producers and consumers hammer semaphores, some consumers with single waits, some with wait-any:
// every release is taken exactly once and no waiter sleeps through one.
TEST(WaitAny, NoReleaseIsLostUnderContention) {
    Handles owned;
    const Handle a = semaphore(owned, 0, uniqueName("contended-a").c_str());
    const Handle b = semaphore(owned, 0);
    const Handle single = semaphore(owned, 0);
    constexpr int kEach = 5000;
    std::atomic<int> taken{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int consumer = 0; consumer < 4; ++consumer) {
        threads.emplace_back([&, consumer] {
            const std::vector<Handle> both = {a, b};
            for (int i = 0; i < kEach; ++i) {
                const uint32_t result =
                    consumer < 2 ? waitForMultipleObjects(both, 10'000) : waitForSingleObject(single, 10'000);
                if (result > WAIT_OBJECT_0 + 1) failures.fetch_add(1);
                taken.fetch_add(1);
            }
        });
    }
    for (const Handle target : {a, b, single, single}) {
        threads.emplace_back([&, target] {
            for (int i = 0; i < kEach; ++i) {
                while (releaseSemaphore(target, 1) == ERROR_TOO_MANY_POSTS) std::this_thread::yield();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(taken.load(), 4 * kEach);
    EXPECT_EQ(waitForMultipleObjects(std::vector<Handle>{a, b, single}, 0), WAIT_TIMEOUT);
}

// Every kind of wait ends on the manual clock's step past its deadline, not on real time.
TEST(Timeouts, ManualClockEndsLongWaits) {
    ScopedManualClock clock;
    Handles owned;
    Handle m = kNullHandle;
    ASSERT_EQ(createMutex(uniqueName("timed").c_str(), true, m), 0u);  // owned by this thread
    owned.add(m);
    const Handle e = event(owned, true, false);
    const Handle s = semaphore(owned, 0, uniqueName("timed-sem").c_str());
    Handle t = kNullHandle;
    ASSERT_EQ(createThread([e] { return waitForSingleObject(e, INFINITE); }, false, t), 0u);
    owned.add(t);

    std::vector<std::unique_ptr<BackgroundWait>> waits;
    for (Handle h : {e, s, m, t}) {
        waits.push_back(std::make_unique<BackgroundWait>([h] { return waitForSingleObject(h, 15'000); }));
    }
    waits.push_back(std::make_unique<BackgroundWait>([&] {
        return waitForMultipleObjects(std::vector<Handle>{e, s, m, t}, 15'000);
    }));

    // Each wait must have read the clock (its deadline) before the clock moves.
    for (auto& wait : waits) ASSERT_TRUE(eventually([&] { return wait->sleeping(); }));
    clock->advance(14'999);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (auto& wait : waits) EXPECT_FALSE(wait->returned());
    clock->advance(1);
    for (size_t i = 0; i < waits.size(); ++i) EXPECT_EQ(waits[i]->result(), WAIT_TIMEOUT) << "wait " << i;

    EXPECT_EQ(waitForSingleObject(e, 0), WAIT_TIMEOUT);  // a zero time-out only tests
    setEvent(e);                                         // lets the thread end
    EXPECT_EQ(waitForSingleObject(t, 15'000), WAIT_OBJECT_0);
    EXPECT_EQ(releaseMutex(m), 0u);
}

}  // namespace
}  // namespace plat
