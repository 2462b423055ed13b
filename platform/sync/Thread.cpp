// Threads: creation, exit codes, suspension, ids.
#include <unistd.h>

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

uint32_t currentThreadId() {
    return static_cast<uint32_t>(::gettid());
}

uint32_t currentProcessId() {
    return static_cast<uint32_t>(::getpid());
}

}  // namespace plat
