// Threads: creation, exit codes, suspension, ids.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "platform/sync/Sync.h"
#include "platform/sync/ThreadObject.h"

namespace plat {

uint32_t createThread(std::function<uint32_t()> body, bool suspended, Handle& out, uint32_t* threadId) {
    out = kNullHandle;
    if (threadId) *threadId = 0;
    if (!body) return ERROR_INVALID_PARAMETER;
    auto state = std::make_shared<ThreadState>();
    state->body = std::move(body);
    state->suspendCount.store(suspended ? 1 : 0);
    auto thread = std::make_shared<ThreadObject>(state);
    // The handle first: a thread that could not be entered is never started.
    const Handle handle = insertHandle(thread);
    if (handle == kNullHandle) return ERROR_NOT_ENOUGH_MEMORY;
    if (const uint32_t error = thread->start()) {
        closeHandle(handle);
        return error;
    }
    out = handle;
    if (threadId) *threadId = thread->id();
    return ERROR_SUCCESS;
}

uint32_t getExitCodeThread(Handle thread, uint32_t& exitCode) {
    exitCode = 0;
    auto object = lookupHandleAs<ThreadObject>(thread);
    if (!object) return ERROR_INVALID_HANDLE;
    exitCode = object->exitCode();
    return ERROR_SUCCESS;
}

uint32_t suspendThread(Handle thread, uint32_t* previous) {
    auto object = lookupHandleAs<ThreadObject>(thread);
    if (!object) return ERROR_INVALID_HANDLE;
    uint32_t count = 0;
    const uint32_t error = object->suspend(count);
    if (previous) *previous = count;
    return error;
}

uint32_t resumeThread(Handle thread, uint32_t* previous) {
    auto object = lookupHandleAs<ThreadObject>(thread);
    if (!object) return ERROR_INVALID_HANDLE;
    uint32_t count = 0;
    const uint32_t error = object->resume(count);
    if (previous) *previous = count;
    return error;
}

namespace {

// The ids are asked of the kernel once (every client request quotes both): 0 until then. A forked
// child is a new process whose one thread has a new id, so it forgets what its parent knew.
thread_local uint32_t tThreadId = 0;
std::atomic<uint32_t> gProcessId{0};

void forgetIdsInChild() {
    tThreadId = 0;
    gProcessId.store(0, std::memory_order_relaxed);
}

void forgetIdsAtFork() {
    [[maybe_unused]] static const int registered = pthread_atfork(nullptr, nullptr, forgetIdsInChild);
}

}  // namespace

uint32_t currentThreadId() {
    if (tThreadId == 0) {
        forgetIdsAtFork();
        tThreadId = static_cast<uint32_t>(::gettid());
    }
    return tThreadId;
}

uint32_t currentProcessId() {
    uint32_t pid = gProcessId.load(std::memory_order_relaxed);
    if (pid == 0) {
        forgetIdsAtFork();
        pid = static_cast<uint32_t>(::getpid());
        gProcessId.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

}  // namespace plat
