/*
 * Thin wrappers over the platform layer that turn its results into the library's statuses. Waits
 * go through caWaitStatus, and posts go through postStatus, which forgives posting an already set
 * event or a full semaphore. Creation and open functions clear their outputs first, so a failure
 * leaves null handles.
 */
#include "core/os/caFunctions.h"

#include <algorithm>
#include <cstring>

#include "core/log/ErrorLog.h"
#include "core/requests/PosStatus.h"
#include "platform/shm/FileMapping.h"
#include "platform/sync/Sync.h"

namespace {

constexpr char kModule[] = "caFunctions.cpp, syscode, Vesk core library";

// Posting an event or semaphore that is already set or full is no failure for the library.
int postStatus(uint32_t error) {
    switch (error) {
        case plat::ERROR_SEM_IS_SET:
        case plat::ERROR_SEM_NOT_FOUND:
        case plat::ERROR_TOO_MANY_POSTS:
            return 0;
        default:
            return static_cast<int>(error);
    }
}

}  // namespace

int caWaitStatus(uint32_t waitResult) {
    switch (waitResult) {
        case plat::WAIT_OBJECT_0:
            return 0;
        case plat::WAIT_TIMEOUT:
            return POSERR_SYS_TIMEOUT;
        case plat::WAIT_ABANDONED_0:
            return POSERR_SYS_INTERRUPTED;
        // A failed wait is judged by the system's last error; the timeout and not-found errors map
        // to the same statuses as a direct timeout or abandonment.
        case plat::WAIT_FAILED: {
            const uint32_t error = plat::getLastError();
            if (error == plat::ERROR_SEM_TIMEOUT) return POSERR_SYS_TIMEOUT;
            if (error == plat::ERROR_SEM_NOT_FOUND) return POSERR_SYS_INTERRUPTED;
            return static_cast<int>(error);
        }
        // Any other result, such as the abandonment of an object other than the first, is passed
        // back unchanged.
        default:
            return static_cast<int>(waitResult);
    }
}

int caEventSemCreate(const char* name, HANDLE* event) {
    HANDLE h = plat::kNullHandle;
    const uint32_t error = plat::createEvent(name, /*manualReset=*/true, /*initiallySet=*/false, h);
    // On failure the caller gets a null handle, never one from a half-finished creation.
    if (event) *event = error ? plat::kNullHandle : h;
    // Only a refused named event is logged, with at most 260 bytes of its name as data.
    if (error == plat::ERROR_ACCESS_DENIED && name != nullptr) {
        clErrorLog(kEventNamedObjectNotOurs, POSERR_SYS_OS_ERROR, error, kModule, nullptr, 0, name,
                   static_cast<uint16_t>(std::min<size_t>(std::strlen(name), 260)));
    }
    return static_cast<int>(error);
}

int caEventSemDestroy(HANDLE event) {
    return static_cast<int>(plat::closeHandle(event));
}

int caEventSemPost(HANDLE event) {
    return postStatus(plat::setEvent(event));
}

int caEventSemReset(HANDLE event) {
    const uint32_t error = plat::resetEvent(event);
    // Resetting an event that is already set is also counted as success.
    return error == plat::ERROR_SEM_IS_SET ? 0 : static_cast<int>(error);
}

int caEventSemWait(HANDLE event, uint32_t timeoutMs) {
    return caWaitStatus(plat::waitForSingleObject(event, timeoutMs));
}

// Despite its name, this only opens a semaphore created elsewhere, so an unnamed one is refused
// with ERROR_INVALID_NAME.
int caSemaphoreCreate(const char* name, HANDLE& semaphore) {
    semaphore = plat::kNullHandle;
    if (!name) return static_cast<int>(plat::ERROR_INVALID_NAME);
    HANDLE h = plat::kNullHandle;
    const uint32_t error = plat::openSemaphore(name, h);
    if (!error) semaphore = h;
    return static_cast<int>(error);
}

int caSemaphoreDestroy(HANDLE semaphore) {
    // The semaphore is posted once before closing; a close error is answered in preference to the
    // release error.
    const uint32_t released = plat::releaseSemaphore(semaphore, 1);
    const uint32_t closed = plat::closeHandle(semaphore);
    return static_cast<int>(closed ? closed : released);
}

int caSemaphorePost(HANDLE semaphore) {
    return postStatus(plat::releaseSemaphore(semaphore, 1));
}

// Semaphores have no reset here, so this always answers 0.
int caSemaphoreReset(HANDLE) {
    return 0;
}

int caSemaphoreWait(HANDLE semaphore, uint32_t timeoutMs) {
    return caWaitStatus(plat::waitForSingleObject(semaphore, timeoutMs));
}

int caSharedMemoryOpen(const char* name, HANDLE* mapping, void** view) {
    if (mapping) *mapping = plat::kNullHandle;
    if (view) *view = nullptr;
    HANDLE h = plat::kNullHandle;
    // A missing name and a mapping that cannot be opened both answer the memory-allocation status.
    if (!name || plat::openFileMapping(name, h) != 0) return POSERR_SYS_MEMORY_ALLOCATION;
    void* address = nullptr;
    if (plat::mapViewOfFile(h, address) != 0) {
        // When the view cannot be mapped, the mapping handle is closed before failing so it is not
        // left open.
        plat::closeHandle(h);
        return POSERR_SYS_OS_ERROR;
    }
    if (mapping) *mapping = h;
    if (view) *view = address;
    return 0;
}

int caSharedMemoryDestroy(HANDLE mapping, void** view) {
    // The view is unmapped only if one is mapped, and the pointer is cleared so a second call does
    // not unmap it again.
    if (view && *view) {
        plat::unmapViewOfFile(*view);
        *view = nullptr;
    }
    plat::closeHandle(mapping);
    return 0;
}
