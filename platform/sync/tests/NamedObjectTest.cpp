// Named events, semaphores and mutexes between two real processes, the shared namespace, and creation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/ObjectName.h"
#include "platform/shm/FileMapping.h"
#include "platform/sync/Sync.h"
#include "platform/sync/tests/ChildProcess.h"
#include "platform/sync/tests/TestNames.h"

namespace plat {
namespace {

using test::ChildProcess;
using test::uniqueName;

constexpr const char* kChild = "platform_sync_child";

// Runs the child with one command to its end and returns its one-line answer.
std::string runChild(const std::vector<std::string>& args) {
    ChildProcess child(kChild, args);
    EXPECT_TRUE(child.started());
    std::string line = child.readLine();
    EXPECT_EQ(child.wait(), 0);
    return line;
}

TEST(NamedEvent, SetByAnotherProcess) {
    for (bool manualReset : {true, false}) {
        SCOPED_TRACE(manualReset ? "manual reset" : "auto reset");
        const std::string name = uniqueName("event");
        Handle h = kNullHandle;
        bool existed = true;
        ASSERT_EQ(createEvent(name.c_str(), manualReset, false, h, &existed), 0u);
        EXPECT_FALSE(existed);
        EXPECT_EQ(waitForSingleObject(h, 0), WAIT_TIMEOUT);

        EXPECT_EQ(runChild({"event-set", name}), "0");
        EXPECT_EQ(waitForSingleObject(h, 10'000), WAIT_OBJECT_0);
        // A manual-reset event stays set until reset; an auto-reset one was consumed by the wait.
        EXPECT_EQ(waitForSingleObject(h, 0), manualReset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        EXPECT_EQ(resetEvent(h), 0u);
        EXPECT_EQ(waitForSingleObject(h, 0), WAIT_TIMEOUT);

        // The object dies with its last handle.
        EXPECT_EQ(closeHandle(h), 0u);
        EXPECT_EQ(openEvent(name.c_str(), h), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(h, kNullHandle);
        EXPECT_EQ(runChild({"event-set", name}), "2");
    }
}

TEST(NamedSemaphore, MaximumAndCountsHoldAcrossProcesses) {
    const std::string name = uniqueName("sem");
    Handle h = kNullHandle;
    ASSERT_EQ(createSemaphore(name.c_str(), 0, 2, h), 0u);

    EXPECT_EQ(runChild({"sem-release", name, "2"}), "0");
    EXPECT_EQ(runChild({"sem-release", name, "1"}), std::to_string(ERROR_TOO_MANY_POSTS));  // at its maximum
    int32_t previous = -1;
    EXPECT_EQ(releaseSemaphore(h, 1, &previous), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(previous, -1);

    // The count is one: this process takes one, the other process takes what is left.
    EXPECT_EQ(waitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(runChild({"sem-take", name, "3"}), "1");
    EXPECT_EQ(waitForSingleObject(h, 0), WAIT_TIMEOUT);
    EXPECT_EQ(releaseSemaphore(h, 1, &previous), 0u);
    EXPECT_EQ(previous, 0);

    // Creating it again opens it, with its own maximum and count.
    Handle again = kNullHandle;
    bool existed = false;
    ASSERT_EQ(createSemaphore(name.c_str(), 0, 10, again, &existed), 0u);
    EXPECT_TRUE(existed);
    EXPECT_EQ(getLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(releaseSemaphore(again, 2), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(releaseSemaphore(again, 1, &previous), 0u);
    EXPECT_EQ(previous, 1);
    EXPECT_EQ(releaseSemaphore(h, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(closeHandle(again), 0u);
    EXPECT_EQ(closeHandle(h), 0u);
}

// An unnamed semaphore made to be handed over: no name shows in the namespace, its descriptor opens it
// for a process of the same user (here: this one, as the server would), and a release through that
// handle wakes a waiter on the creator's.
TEST(HandedOverSemaphore, HasNoNameAndIsReachedThroughItsDescriptor) {
    Handle own = kNullHandle;
    ASSERT_EQ(createSemaphoreToHandOver(0, 5, own), 0u);
    int fd = -1;
    ASSERT_EQ(semaphoreDescriptor(own, fd), 0u);
    Handle other = kNullHandle;
    ASSERT_EQ(openSemaphoreDescriptor(fd, objectOwner(), other), 0u);
    Handle refused = kNullHandle;
    EXPECT_EQ(openSemaphoreDescriptor(fd, objectOwner() + 1, refused), ERROR_ACCESS_DENIED);
    ::close(fd);
    std::thread releaser([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        releaseSemaphore(other, 2);
    });
    EXPECT_EQ(waitForSingleObject(own, 10'000), WAIT_OBJECT_0);
    releaser.join();
    EXPECT_EQ(waitForSingleObject(own, 0), WAIT_OBJECT_0);
    EXPECT_EQ(waitForSingleObject(own, 0), WAIT_TIMEOUT);
    EXPECT_EQ(releaseSemaphore(other, 6), ERROR_TOO_MANY_POSTS);
    closeHandle(other);
    closeHandle(own);
    Handle bad = kNullHandle;
    EXPECT_EQ(createSemaphoreToHandOver(2, 1, bad), ERROR_INVALID_PARAMETER);
}

TEST(NamedMutex, AbandonedByAKilledProcess) {
    const std::string name = uniqueName("mutex");
    Handle h = kNullHandle;
    ASSERT_EQ(createMutex(name.c_str(), false, h), 0u);
    ChildProcess child(kChild, {"mutex-hold", name});
    ASSERT_EQ(child.readLine(), "owned");

    EXPECT_EQ(waitForSingleObject(h, 0), WAIT_TIMEOUT);
    EXPECT_EQ(releaseMutex(h), ERROR_NOT_OWNER);

    // The owner dies while this thread is blocked on the mutex: the wait ends with it, abandoned.
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        child.kill();
    });
    EXPECT_EQ(waitForSingleObject(h, 10'000), WAIT_ABANDONED_0);
    killer.join();
    // Now ours, recursively, and reported abandoned only once.
    EXPECT_EQ(waitForSingleObject(h, 0), WAIT_OBJECT_0);
    uint32_t otherThread = WAIT_FAILED;
    std::thread([&] { otherThread = waitForSingleObject(h, 0); }).join();
    EXPECT_EQ(otherThread, WAIT_TIMEOUT);
    EXPECT_EQ(releaseMutex(h), 0u);
    EXPECT_EQ(releaseMutex(h), 0u);
    EXPECT_EQ(releaseMutex(h), ERROR_NOT_OWNER);
    std::thread([&] {
        otherThread = waitForSingleObject(h, 0);
        releaseMutex(h);
    }).join();
    EXPECT_EQ(otherThread, WAIT_OBJECT_0);
    EXPECT_EQ(closeHandle(h), 0u);
}

// A thread that ends owning a mutex abandons it, whether it is one of createThread or any other.
TEST(Mutex, AbandonedWhenItsThreadEnds) {
    for (bool ownThread : {true, false}) {
        SCOPED_TRACE(ownThread ? "createThread" : "std::thread");
        Handle m = kNullHandle;
        ASSERT_EQ(createMutex(nullptr, false, m), 0u);
        const auto takeTwice = [m] {
            return (waitForSingleObject(m, 0) == WAIT_OBJECT_0 && waitForSingleObject(m, 0) == WAIT_OBJECT_0)
                       ? 0u
                       : 1u;
        };
        if (ownThread) {
            Handle t = kNullHandle;
            ASSERT_EQ(createThread(takeTwice, false, t), 0u);
            ASSERT_EQ(waitForSingleObject(t, 10'000), WAIT_OBJECT_0);
            uint32_t code = STILL_ACTIVE;
            EXPECT_EQ(getExitCodeThread(t, code), 0u);
            EXPECT_EQ(code, 0u);
            closeHandle(t);
        } else {
            std::thread(takeTwice).join();
        }
        EXPECT_EQ(waitForSingleObject(m, 10'000), WAIT_ABANDONED_0);
        EXPECT_EQ(releaseMutex(m), 0u);
        EXPECT_EQ(waitForSingleObject(m, 0), WAIT_OBJECT_0);
        EXPECT_EQ(releaseMutex(m), 0u);
        EXPECT_EQ(closeHandle(m), 0u);
    }
}

TEST(Mutex, InitiallyOwnedOnlyWhenCreated) {
    const std::string name = uniqueName("owned");
    Handle m = kNullHandle;
    ASSERT_EQ(createMutex(name.c_str(), true, m), 0u);
    uint32_t other = WAIT_FAILED;
    std::thread([&] { other = waitForSingleObject(m, 0); }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);

    // Another thread "creating" it opens it and does not own it.
    std::thread([&] {
        Handle again = kNullHandle;
        bool existed = false;
        EXPECT_EQ(createMutex(name.c_str(), true, again, &existed), 0u);
        EXPECT_TRUE(existed);
        EXPECT_EQ(releaseMutex(again), ERROR_NOT_OWNER);
        closeHandle(again);
    }).join();

    EXPECT_EQ(releaseMutex(m), 0u);
    std::thread([&] {
        other = waitForSingleObject(m, 0);
        releaseMutex(m);
    }).join();
    EXPECT_EQ(other, WAIT_OBJECT_0);
    EXPECT_EQ(closeHandle(m), 0u);
}

using Create = uint32_t (*)(const char* name, Handle& out);

struct Kind {
    const char* what;
    Create create;
    Create open;
};

const Kind kKinds[] = {
    {"event", [](const char* n, Handle& h) { return createEvent(n, true, false, h); }, openEvent},
    {"semaphore", [](const char* n, Handle& h) { return createSemaphore(n, 0, 1, h); }, openSemaphore},
    {"mutex", [](const char* n, Handle& h) { return createMutex(n, false, h); }, openMutex},
    {"mapping", [](const char* n, Handle& h) { return createFileMapping(n, 64, h); }, openFileMapping},
};

TEST(ObjectNames, BadNamesAreRefused) {
    const std::vector<std::string> bad = {"", "a/b", "..x", "Global\\", std::string(261, 'n')};
    for (const Kind& kind : kKinds) {
        for (const std::string& name : bad) {
            SCOPED_TRACE(std::string(kind.what) + " '" + name.substr(0, 12) + "'");
            Handle h = 1;
            EXPECT_EQ(kind.create(name.c_str(), h), ERROR_INVALID_NAME);
            EXPECT_EQ(h, kNullHandle);
            EXPECT_EQ(kind.open(name.c_str(), h), ERROR_INVALID_NAME);
        }
    }
}

TEST(ObjectNames, KindsShareOneNamespace) {
    for (const Kind& owner : kKinds) {
        const std::string name = uniqueName(owner.what);
        Handle h = kNullHandle;
        ASSERT_EQ(owner.create(name.c_str(), h), 0u);
        for (const Kind& other : kKinds) {
            if (&other == &owner) continue;
            SCOPED_TRACE(std::string(other.what) + " on a " + owner.what);
            Handle x = 1;
            EXPECT_EQ(other.create(name.c_str(), x), ERROR_INVALID_HANDLE);
            EXPECT_EQ(x, kNullHandle);
            EXPECT_EQ(other.open(name.c_str(), x), ERROR_INVALID_HANDLE);
        }
        EXPECT_EQ(closeHandle(h), 0u);
        Handle x = 1;
        EXPECT_EQ(owner.open(name.c_str(), x), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(x, kNullHandle);
    }
}

TEST(ObjectNames, StaleObjectOfAKilledProcessIsGone) {
    const std::string name = uniqueName("stale");
    {
        // While its creator lives, creating opens it with its state (set).
        ChildProcess child(kChild, {"event-hold", name});
        ASSERT_EQ(child.readLine(), "ready");
        Handle h = kNullHandle;
        bool existed = false;
        ASSERT_EQ(createEvent(name.c_str(), true, false, h, &existed), 0u);
        EXPECT_TRUE(existed);
        EXPECT_EQ(waitForSingleObject(h, 0), WAIT_OBJECT_0);
        closeHandle(h);
    }
    for (bool create : {false, true}) {
        ChildProcess child(kChild, {"event-hold", name});
        ASSERT_EQ(child.readLine(), "ready");
        Handle h = kNullHandle;
        if (!create) {
            child.kill();
            EXPECT_EQ(openEvent(name.c_str(), h), ERROR_FILE_NOT_FOUND);
            continue;
        }
        // A dead process that its parent has not reaped yet holds nothing either.
        child.killLeavingZombie();
        bool existed = true;
        ASSERT_EQ(createEvent(name.c_str(), true, false, h, &existed), 0u);
        EXPECT_FALSE(existed);
        EXPECT_EQ(waitForSingleObject(h, 0), WAIT_TIMEOUT);  // fresh, not the dead process's set event
        closeHandle(h);
    }
}

TEST(Creation, ParameterChecksAndInjectedFailures) {
    Handle h = 1;
    for (auto [initial, maximum] : {std::pair{-1, 1}, {2, 1}, {0, 0}, {0, -5}}) {
        EXPECT_EQ(createSemaphore(nullptr, initial, maximum, h), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(h, kNullHandle);
    }
    for (const Kind& kind : kKinds) {
        if (std::string(kind.what) == "mapping") continue;
        SCOPED_TRACE(kind.what);
        injectCreateFailure(ERROR_NOT_ENOUGH_MEMORY);
        // Only the calling thread's next creation fails.
        std::thread([&] {
            Handle other = kNullHandle;
            EXPECT_EQ(kind.create(nullptr, other), 0u);
            closeHandle(other);
        }).join();
        h = 1;
        EXPECT_EQ(kind.create(nullptr, h), ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(h, kNullHandle);
        ASSERT_EQ(kind.create(nullptr, h), 0u);
        EXPECT_EQ(closeHandle(h), 0u);
    }
    EXPECT_EQ(openHandleCount(), 0u);
}

}  // namespace
}  // namespace plat
