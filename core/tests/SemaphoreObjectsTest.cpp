/*
 * Tests the event and mutex semaphore wrappers: open counts, manual-reset events, recursive
 * ownership by a thread, time-outs measured on a manual clock, and takeover of a mutex whose owner
 * thread ended. Creation failures are injected into the platform layer, and the recorder checks
 * the events logged when creation fails or an object is destroyed while still open. Time-out tests
 * wait on a second thread while the test thread moves the clock with stepUntilReady. A fixture
 * switches to a platform mode in which the objects are plain counter numbers that open no handle.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/os/chQueryPlatform.h"
#include "core/os/eventSem.h"
#include "core/os/mutexSem.h"
#include "core/requests/PosStatus.h"
#include "core/tests/EventRecorder.h"
#include "platform/sync/Sync.h"
#include "platform/testsupport/ManualClock.h"

namespace {

// Steps the manual clock until `result` is ready (bounded), so a waiter that started late still sees
// its whole time-out pass on the clock.
template <class T>
T stepUntilReady(plat::ManualClock& clock, std::future<T>& result) {
    // Each pass waits 1 ms of real time for the result and then moves the clock 500 ms, so a 5000
    // ms time-out needs about ten passes. The 20000-pass limit keeps the loop from running
    // forever.
    for (int i = 0; i < 20000 && result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready;
         ++i)
        clock.advance(500);
    return result.get();
}

TEST(eventSemTest, PostWaitResetAndOpenCount) {
    eventSem sem;
    ASSERT_EQ(sem.creationError(), 0u);
    EXPECT_EQ(sem.Open(), 0);
    EXPECT_EQ(sem.openCount(), 1);
    // With nothing posted, Wait(0) returns the time-out status at once.
    EXPECT_EQ(sem.Wait(0), POSERR_SYS_TIMEOUT);
    EXPECT_EQ(sem.Post(), 0);
    EXPECT_EQ(sem.Wait(0), 0);
    EXPECT_EQ(sem.Wait(0), 0);  // manual reset: it stays set
    EXPECT_EQ(sem.Reset(), 0);
    EXPECT_EQ(sem.Wait(0), POSERR_SYS_TIMEOUT);
    EXPECT_EQ(sem.Close(), 0);
}

TEST(eventSemTest, WaitTimesOutOnTheClock) {
    plat::ScopedManualClock clock;
    eventSem sem;
    // The waiter runs on its own thread and can return only once the manual clock has passed 5000
    // ms.
    auto result = std::async(std::launch::async, [&] { return sem.Wait(5000); });
    EXPECT_EQ(stepUntilReady(*clock, result), POSERR_SYS_TIMEOUT);
}

TEST(eventSemTest, FailedCreationIsKeptAndLogged) {
    EventRecorder recorder;
    // The injected error hits the next creation, here the one in the eventSem constructor;
    // creationError keeps it, and Open returns it.
    plat::injectCreateFailure(plat::ERROR_NOT_ENOUGH_MEMORY);
    {
        eventSem sem;
        EXPECT_EQ(sem.creationError(), plat::ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(sem.Open(), static_cast<int>(plat::ERROR_NOT_ENOUGH_MEMORY));
        EXPECT_EQ(sem.openCount(), 0);  // a failed open does not count
        // Without a handle, Post fails with an invalid-handle error.
        EXPECT_EQ(sem.Post(), static_cast<int>(plat::ERROR_INVALID_HANDLE));
    }
    auto events = recorder.events();
    // Only the failed creation is logged; destroying an object with no opens adds no event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventId, 23001u);
    EXPECT_EQ(events[0].major, 301u);
    EXPECT_EQ(events[0].minor, plat::ERROR_NOT_ENOUGH_MEMORY);
}

TEST(eventSemTest, DestroyedWhileOpenLogsTheCount) {
    EventRecorder recorder;
    const size_t handlesBefore = plat::openHandleCount();
    {
        eventSem sem;
        sem.Open();
        sem.Open();
    }
    // Comparing the platform's handle count before and after shows the destructor closed the
    // handle even while the object was open.
    EXPECT_EQ(plat::openHandleCount(), handlesBefore);  // the handle is closed all the same
    auto events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventId, 23003u);
    // The minor field carries the open count left at destruction: 2 after the two Opens.
    EXPECT_EQ(events[0].minor, 2u);
}

TEST(mutexSemTest, RecursiveForItsOwner) {
    mutexSem mutex;
    ASSERT_EQ(mutex.Request(15), 0);
    ASSERT_EQ(mutex.Request(15), 0);
    EXPECT_EQ(mutex.Release(), 0);
    // Still held once: another thread cannot have it yet.
    auto other = std::async(std::launch::async, [&] { return mutex.Request(0); });
    EXPECT_EQ(other.get(), POSERR_SYS_TIMEOUT);
    EXPECT_EQ(mutex.Release(), 0);
    // The count is already zero, so a further Release fails with not-owner.
    EXPECT_EQ(mutex.Release(), static_cast<int>(plat::ERROR_NOT_OWNER));
}

TEST(mutexSemTest, RequestTimesOutAfterItsSecondsWith329) {
    plat::ScopedManualClock clock;
    mutexSem mutex;
    ASSERT_EQ(mutex.Request(15), 0);
    const uint64_t start = clock->monotonicMs();
    auto waiter = std::async(std::launch::async, [&] { return mutex.Request(15); });
    EXPECT_EQ(stepUntilReady(*clock, waiter), POSERR_SYS_TIMEOUT);
    // Request takes seconds: 15 means at least 15000 ms on the clock before the time-out.
    EXPECT_GE(clock->monotonicMs() - start, 15000u);
    EXPECT_EQ(mutex.Release(), 0);
}

TEST(mutexSemTest, MutexOfADeadThreadIsTakenOver) {
    mutexSem mutex;
    // The thread ends while still holding the mutex; the next Request takes the abandoned mutex
    // over instead of waiting.
    std::thread([&] { ASSERT_EQ(mutex.Request(15), 0); }).join();  // ends without releasing
    EXPECT_EQ(mutex.Request(15), 0);
    auto other = std::async(std::launch::async, [&] { return mutex.Request(0); });
    EXPECT_EQ(other.get(), POSERR_SYS_TIMEOUT);  // the caller owns it now
    EXPECT_EQ(mutex.Release(), 0);
}

TEST(mutexSemTest, FailedCreationAndDestroyWhileOpenAreLogged) {
    EventRecorder recorder;
    plat::injectCreateFailure(plat::ERROR_TOO_MANY_OPEN_FILES);
    {
        mutexSem failed;
        EXPECT_EQ(failed.Open(), static_cast<int>(plat::ERROR_TOO_MANY_OPEN_FILES));
        EXPECT_EQ(failed.Request(15), static_cast<int>(plat::ERROR_INVALID_HANDLE));
    }
    {
        mutexSem open;
        open.Open();
    }
    auto events = recorder.events();
    // The events come in order: 23101 for the failed creation, with the error as minor, then 23102
    // for the object destroyed while open, with count 1.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].eventId, 23101u);
    EXPECT_EQ(events[0].minor, plat::ERROR_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(events[1].eventId, 23102u);
    EXPECT_EQ(events[1].minor, 1u);
}

class CounterPlatform : public ::testing::Test {
  protected:
    // kPlatformWin32s selects counter-number objects; TearDown sets 0 again so later tests get
    // real objects.
    void SetUp() override { chSetPlatformForTesting(kPlatformWin32s); }
    void TearDown() override { chSetPlatformForTesting(0); }
};

TEST_F(CounterPlatform, ObjectsAreCounterNumbersThatAlwaysSucceed) {
    const size_t handlesBefore = plat::openHandleCount();
    {
        eventSem first, second;
        // Handles are consecutive numbers, and neither the events nor the mutex change the
        // platform's open-handle count.
        EXPECT_EQ(second.handle(), first.handle() + 1);
        EXPECT_EQ(first.Wait(0), 0);  // nothing to wait for
        EXPECT_EQ(first.Post(), 0);
        EXPECT_EQ(first.Reset(), 0);
        mutexSem mutex;
        EXPECT_EQ(mutex.Request(15), 0);
        EXPECT_EQ(mutex.Request(15), 0);
        EXPECT_EQ(mutex.Release(), 0);
        EXPECT_EQ(plat::openHandleCount(), handlesBefore);
    }
    EXPECT_EQ(plat::openHandleCount(), handlesBefore);
}

}  // namespace
