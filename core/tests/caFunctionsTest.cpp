/*
 * Exercises the wrappers over named semaphores, events and file mappings, and the mapping from
 * wait results to status codes. Each test makes its own object names and, where needed, creates
 * the client's side with the platform calls. It then checks what the wrappers return and what they
 * leave in their out-parameters. The semaphore and mapping tests show that the wrappers only open
 * objects another side created, and the event test shows a manual-reset event that stays set until
 * it is reset.
 */
#include "core/os/caFunctions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/requests/PosStatus.h"
#include "platform/shm/FileMapping.h"
#include "platform/sync/Sync.h"

namespace {

// The process id and the current test's name keep names from clashing between parallel runs and
// between tests in one run.
std::string uniqueName(const char* what) {
    return std::string("catest-") + what + "-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

TEST(caSemaphore, OpensOnlyWhatTheClientCreated) {
    // A non-null start value shows that the failing call writes the null handle rather than
    // leaving the variable as it was.
    HANDLE sem = 0x1234;
    // The semaphore was never created by a client, so the open fails with 2 instead of creating
    // it.
    EXPECT_EQ(caSemaphoreCreate(uniqueName("missing").c_str(), sem), 2);
    EXPECT_EQ(sem, plat::kNullHandle);
}

TEST(caSemaphore, PostAtTheMaximumIsDroppedWithoutFailure) {
    const std::string name = uniqueName("sem");
    HANDLE client = 0;
    // Initial count 0 and maximum 2, so the server side can post twice before its posts are
    // dropped.
    ASSERT_EQ(plat::createSemaphore(name.c_str(), 0, 2, client), 0u);  // the client's own semaphore

    HANDLE server = 0;
    ASSERT_EQ(caSemaphoreCreate(name.c_str(), server), 0);
    ASSERT_NE(server, plat::kNullHandle);
    EXPECT_EQ(caSemaphorePost(server), 0);
    EXPECT_EQ(caSemaphorePost(server), 0);
    EXPECT_EQ(caSemaphorePost(server), 0);   // at its maximum of 2: dropped
    EXPECT_EQ(caSemaphoreReset(server), 0);  // does nothing
    EXPECT_EQ(caSemaphoreWait(client, 0), 0);
    EXPECT_EQ(caSemaphoreWait(client, 0), 0);
    // Only the two posts below the maximum were counted, so a third zero-timeout wait times out.
    EXPECT_EQ(caSemaphoreWait(client, 0), POSERR_SYS_TIMEOUT);

    // Destroy releases once more before it closes: the client finds one count left.
    EXPECT_EQ(caSemaphoreDestroy(server), 0);
    EXPECT_EQ(caSemaphoreWait(client, 0), 0);
    EXPECT_EQ(caSemaphoreWait(client, 0), POSERR_SYS_TIMEOUT);
    // The handle was already closed by the first destroy, so a second destroy returns the
    // platform's invalid-handle code.
    EXPECT_EQ(caSemaphoreDestroy(server), static_cast<int>(plat::ERROR_INVALID_HANDLE));
    plat::closeHandle(client);
}

TEST(caEventSem, NamedManualResetEvent) {
    const std::string name = uniqueName("event");
    HANDLE event = 0, again = 0;
    ASSERT_EQ(caEventSemCreate(name.c_str(), &event), 0);
    ASSERT_EQ(caEventSemCreate(name.c_str(), &again), 0);  // opens the same event
    EXPECT_EQ(caEventSemWait(event, 0), POSERR_SYS_TIMEOUT);
    EXPECT_EQ(caEventSemPost(again), 0);
    EXPECT_EQ(caEventSemPost(again), 0);  // already set: no failure
    EXPECT_EQ(caEventSemWait(event, 0), 0);
    EXPECT_EQ(caEventSemWait(event, 0), 0);
    EXPECT_EQ(caEventSemReset(event), 0);
    // After the reset through one handle, a wait through the other times out, since both refer to
    // one event.
    EXPECT_EQ(caEventSemWait(again, 0), POSERR_SYS_TIMEOUT);
    EXPECT_EQ(caEventSemDestroy(event), 0);
    EXPECT_EQ(caEventSemDestroy(again), 0);
    EXPECT_EQ(caEventSemDestroy(again), static_cast<int>(plat::ERROR_INVALID_HANDLE));
}

TEST(caEventSem, BadNameLeavesANullHandle) {
    HANDLE event = 0x1234;
    // A name with a path component is refused with the invalid-name code, and the output is still
    // set to null.
    EXPECT_EQ(caEventSemCreate("a/../b", &event), static_cast<int>(plat::ERROR_INVALID_NAME));
    EXPECT_EQ(event, plat::kNullHandle);
}

TEST(caSharedMemory, OpensAndMapsTheClientsMapping) {
    const std::string name = uniqueName("shm");
    HANDLE mapping = 0x1234;
    void* view = &mapping;
    // Before the client creates the mapping, the open fails with the allocation status and clears
    // both outputs.
    EXPECT_EQ(caSharedMemoryOpen(name.c_str(), &mapping, &view), POSERR_SYS_MEMORY_ALLOCATION);
    EXPECT_EQ(mapping, plat::kNullHandle);
    EXPECT_EQ(view, nullptr);

    HANDLE client = 0;
    void* clientView = nullptr;
    ASSERT_EQ(plat::createFileMapping(name.c_str(), 32336, client), 0u);
    ASSERT_EQ(plat::mapViewOfFile(client, clientView), 0u);
    // The 8 bytes include the terminator, so the server side can read the text as a C string.
    std::memcpy(clientView, "request", 8);

    ASSERT_EQ(caSharedMemoryOpen(name.c_str(), &mapping, &view), 0);
    EXPECT_STREQ(static_cast<const char*>(view), "request");
    std::memcpy(view, "answer!", 8);
    // The write through the server's view appears in the client's view, so both views map the same
    // memory.
    EXPECT_STREQ(static_cast<const char*>(clientView), "answer!");
    EXPECT_EQ(caSharedMemoryDestroy(mapping, &view), 0);
    EXPECT_EQ(view, nullptr);

    plat::unmapViewOfFile(clientView);
    plat::closeHandle(client);
}

struct WaitCase {
    uint32_t result;
    uint32_t lastError;
    int status;
};

TEST(caWaitStatus, MapsWaitResultsToStatusCodes) {
    // Each row gives a wait result, the last error set before the call, and the expected status;
    // the WAIT_FAILED rows are told apart only by their last error.
    const WaitCase cases[] = {
        {plat::WAIT_OBJECT_0, 0, 0},
        {plat::WAIT_TIMEOUT, 0, POSERR_SYS_TIMEOUT},
        {plat::WAIT_ABANDONED_0, 0, POSERR_SYS_INTERRUPTED},
        {plat::WAIT_FAILED, plat::ERROR_SEM_TIMEOUT, POSERR_SYS_TIMEOUT},
        {plat::WAIT_FAILED, plat::ERROR_SEM_NOT_FOUND, POSERR_SYS_INTERRUPTED},
        {plat::WAIT_FAILED, plat::ERROR_INVALID_HANDLE, static_cast<int>(plat::ERROR_INVALID_HANDLE)},
        {0x81, 0, 0x81},  // anything else passes unchanged
    };
    for (const auto& c : cases) {
        // The last error is set before each call because the failed-wait rows depend on it.
        plat::setLastError(c.lastError);
        EXPECT_EQ(caWaitStatus(c.result), c.status) << "result " << c.result << " error " << c.lastError;
    }
}

}  // namespace
