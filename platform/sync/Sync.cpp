// Events, semaphores and mutexes: creation and opening by name, and their signalling calls.
#include "platform/sync/Sync.h"

#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "platform/base/ObjectName.h"
#include "platform/shm/NamedSegment.h"
#include "platform/sync/EventObject.h"
#include "platform/sync/MutexObject.h"
#include "platform/sync/SemaphoreObject.h"

namespace plat {

namespace {

// A failure armed for this thread. The next create call returns it once, before checking anything
// else.
thread_local uint32_t tInjectedFailure = ERROR_SUCCESS;

uint32_t takeInjectedFailure() {
    const uint32_t error = tInjectedFailure;
    tInjectedFailure = ERROR_SUCCESS;
    return error;
}

// The state of a new or opened object: on the heap when it has no name, else in the named object, which
// `init` fills in when this call creates it. openOnly: a missing name is ERROR_FILE_NOT_FOUND.
template <class State>
uint32_t makeStorage(const char* name, SegmentKind kind, bool openOnly,
                     const std::function<void(State&)>& init, ObjectStorage<State>& out, bool& existed) {
    existed = false;
    // An unnamed object lives on the heap and is initialised here directly. existed stays false.
    if (!name) {
        out = ObjectStorage<State>::local();
        init(*out);
        return ERROR_SUCCESS;
    }
    std::string key;
    // objectKey turns the name into the segment key, and any error it reports is returned
    // unchanged.
    if (const uint32_t error = objectKey(name, key)) return error;
    NamedSegment::Request request;
    request.kind = kind;
    request.payloadSize = sizeof(State);
    request.minPayload = sizeof(State);
    request.create = !openOnly;
    request.keepFd = true;  // so that the object can be handed to a process of another user
    // Placement-new builds a value-initialised State in the payload, then the caller's init sets
    // its fields. Open-only callers pass an empty std::function, which would throw if it were ever
    // called.
    request.init = [&](std::span<std::byte> payload) { init(*new (payload.data()) State()); };
    std::unique_ptr<NamedSegment> segment;
    if (const uint32_t error = NamedSegment::open(key, request, segment, &existed)) return error;
    // The segment moves into the storage, which points its state at the segment's payload.
    out = ObjectStorage<State>(std::move(segment));
    return ERROR_SUCCESS;
}

// The state of a new unnamed object in anonymous shared memory, which can be handed over.
template <class State>
uint32_t makeAnonymousStorage(SegmentKind kind, const std::function<void(State&)>& init,
                              ObjectStorage<State>& out) {
    NamedSegment::Request request;
    request.kind = kind;
    request.payloadSize = sizeof(State);
    request.minPayload = sizeof(State);
    request.create = true;
    // The descriptor is kept so that semaphoreDescriptor can duplicate it later.
    request.keepFd = true;
    request.init = [&](std::span<std::byte> payload) { init(*new (payload.data()) State()); };
    std::unique_ptr<NamedSegment> segment;
    if (const uint32_t error = NamedSegment::createAnonymous(request, segment)) return error;
    out = ObjectStorage<State>(std::move(segment));
    return ERROR_SUCCESS;
}

// The state of an object another process handed over as a descriptor.
template <class State>
uint32_t adoptStorage(int fd, uint32_t owner, SegmentKind kind, ObjectStorage<State>& out) {
    NamedSegment::Request request;
    request.kind = kind;
    // Only minPayload is set. Nothing is created or initialised here, because the handing process
    // built the state.
    request.minPayload = sizeof(State);
    std::unique_ptr<NamedSegment> segment;
    if (const uint32_t error = NamedSegment::adopt(fd, owner, request, segment)) return error;
    out = ObjectStorage<State>(std::move(segment));
    return ERROR_SUCCESS;
}

// Inserts the object into the handle table, and a null handle is reported as
// ERROR_NOT_ENOUGH_MEMORY. On success the last error is ERROR_ALREADY_EXISTS when the object was
// found and ERROR_SUCCESS otherwise. *existed, if given, says the same.
uint32_t publish(std::shared_ptr<KernelObject> object, bool found, Handle& out, bool* existed) {
    out = insertHandle(std::move(object));
    if (out == kNullHandle) return ERROR_NOT_ENOUGH_MEMORY;
    if (existed) *existed = found;
    setLastError(found ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

}  // namespace

// Arms one failure for the calling thread's next createEvent, createSemaphore,
// createSemaphoreToHandOver or createMutex. The open calls never consume it.
void injectCreateFailure(uint32_t error) {
    tInjectedFailure = error;
}

// ---- events ----

uint32_t createEvent(const char* name, bool manualReset, bool initiallySet, Handle& out, bool* existed) {
    // Outputs are cleared first, so every error path leaves a null handle and existed false.
    out = kNullHandle;
    if (existed) *existed = false;
    if (const uint32_t error = takeInjectedFailure()) return error;
    ObjectStorage<EventState> storage;
    bool found = false;
    // Handed to makeStorage, which uses it to fill a new state. An existing named event keeps its
    // own manualReset and signalled values.
    const std::function<void(EventState&)> init = [&](EventState& s) {
        s.manualReset = manualReset ? 1 : 0;
        s.signalled.store(initiallySet ? 1 : 0);
    };
    if (const uint32_t error = makeStorage(name, SegmentKind::Event, false, init, storage, found))
        return error;
    return publish(std::make_shared<EventObject>(std::move(storage)), found, out, existed);
}

uint32_t openEvent(const char* name, Handle& out) {
    out = kNullHandle;
    if (!name) return ERROR_INVALID_PARAMETER;
    ObjectStorage<EventState> storage;
    bool found = false;
    // Open only: a missing name is an error, so the empty init is never needed.
    if (const uint32_t error = makeStorage<EventState>(name, SegmentKind::Event, true, {}, storage, found)) {
        return error;
    }
    // found is passed as true, so a successful open always leaves ERROR_ALREADY_EXISTS as the last
    // error.
    return publish(std::make_shared<EventObject>(std::move(storage)), true, out, nullptr);
}

uint32_t setEvent(Handle event) {
    // lookupHandleAs yields null for a handle that is not an event, and that becomes
    // ERROR_INVALID_HANDLE.
    auto object = lookupHandleAs<EventObject>(event);
    if (!object) return ERROR_INVALID_HANDLE;
    object->set();
    return ERROR_SUCCESS;
}

uint32_t resetEvent(Handle event) {
    auto object = lookupHandleAs<EventObject>(event);
    if (!object) return ERROR_INVALID_HANDLE;
    object->reset();
    return ERROR_SUCCESS;
}

// ---- semaphores ----

uint32_t createSemaphore(const char* name, int32_t initial, int32_t maximum, Handle& out, bool* existed) {
    out = kNullHandle;
    if (existed) *existed = false;
    if (const uint32_t error = takeInjectedFailure()) return error;
    // Checked after the injected failure is consumed. With maximum 5, initial values 0 to 5 pass,
    // while initial 6, initial -1 or maximum 0 are rejected.
    if (maximum < 1 || initial < 0 || initial > maximum) return ERROR_INVALID_PARAMETER;
    ObjectStorage<SemaphoreState> storage;
    bool found = false;
    const std::function<void(SemaphoreState&)> init = [&](SemaphoreState& s) {
        s.maximum = static_cast<uint32_t>(maximum);
        s.count.store(static_cast<uint32_t>(initial));
    };
    if (const uint32_t error = makeStorage(name, SegmentKind::Semaphore, false, init, storage, found))
        return error;
    return publish(std::make_shared<SemaphoreObject>(std::move(storage)), found, out, existed);
}

// Same checks as createSemaphore, but the state goes in anonymous shared memory, so
// semaphoreDescriptor can hand it over. It never reports existed.
uint32_t createSemaphoreToHandOver(int32_t initial, int32_t maximum, Handle& out) {
    out = kNullHandle;
    if (const uint32_t error = takeInjectedFailure()) return error;
    if (maximum < 1 || initial < 0 || initial > maximum) return ERROR_INVALID_PARAMETER;
    ObjectStorage<SemaphoreState> storage;
    const std::function<void(SemaphoreState&)> init = [&](SemaphoreState& s) {
        s.maximum = static_cast<uint32_t>(maximum);
        s.count.store(static_cast<uint32_t>(initial));
    };
    if (const uint32_t error = makeAnonymousStorage(SegmentKind::Semaphore, init, storage)) return error;
    return publish(std::make_shared<SemaphoreObject>(std::move(storage)), false, out, nullptr);
}

uint32_t openSemaphore(const char* name, Handle& out) {
    out = kNullHandle;
    if (!name) return ERROR_INVALID_PARAMETER;
    ObjectStorage<SemaphoreState> storage;
    bool found = false;
    if (const uint32_t error =
            makeStorage<SemaphoreState>(name, SegmentKind::Semaphore, true, {}, storage, found)) {
        return error;
    }
    // As with events, a successful open leaves ERROR_ALREADY_EXISTS as the last error.
    return publish(std::make_shared<SemaphoreObject>(std::move(storage)), true, out, nullptr);
}

uint32_t semaphoreDescriptor(Handle semaphore, int& fd) {
    fd = -1;
    auto object = lookupHandleAs<SemaphoreObject>(semaphore);
    if (!object) return ERROR_INVALID_HANDLE;
    const int own = object->storage().descriptor();
    if (own < 0) return ERROR_INVALID_HANDLE;  // an unnamed semaphore of createSemaphore lives on our heap
    // The caller gets its own duplicate, closed on exec, while the object keeps the original
    // descriptor.
    fd = ::fcntl(own, F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? errorFromErrno(errno) : ERROR_SUCCESS;
}

// Maps a descriptor another process handed over, passing owner on to NamedSegment::adopt. Like an
// open, success sets ERROR_ALREADY_EXISTS.
uint32_t openSemaphoreDescriptor(int fd, uint32_t owner, Handle& out) {
    out = kNullHandle;
    ObjectStorage<SemaphoreState> storage;
    if (const uint32_t error = adoptStorage(fd, owner, SegmentKind::Semaphore, storage)) return error;
    return publish(std::make_shared<SemaphoreObject>(std::move(storage)), true, out, nullptr);
}

uint32_t releaseSemaphore(Handle semaphore, int32_t count, int32_t* previous) {
    auto object = lookupHandleAs<SemaphoreObject>(semaphore);
    if (!object) return ERROR_INVALID_HANDLE;
    return object->release(count, previous);
}

// ---- mutexes ----

uint32_t createMutex(const char* name, bool initiallyOwned, Handle& out, bool* existed) {
    out = kNullHandle;
    if (existed) *existed = false;
    if (const uint32_t error = takeInjectedFailure()) return error;
    ObjectStorage<MutexState> storage;
    bool found = false;
    // Becomes true only when init ran and its lock succeeded, so only a mutex fresh from this call
    // is adopted.
    bool ownedHere = false;
    // An initially owned mutex is locked before anyone else can see it; an existing one is not taken.
    const std::function<void(MutexState&)> init = [&](MutexState& s) {
        MutexObject::initialise(s);
        if (initiallyOwned) ownedHere = pthread_mutex_lock(&s.mutex) == 0;
    };
    if (const uint32_t error = makeStorage(name, SegmentKind::Mutex, false, init, storage, found))
        return error;
    auto mutex = std::make_shared<MutexObject>(std::move(storage));
    // The lock taken in init becomes one level in this thread's OwnedMutexes list. That needs the
    // shared_ptr made above, since acquired stores it.
    if (ownedHere) mutex->adoptInitialOwnership();
    const uint32_t error = publish(mutex, found, out, existed);
    // When no handle could be made, the initial level is released again, so the thread does not go
    // on owning a mutex no handle reaches.
    if (error && ownedHere) mutex->release();
    return error;
}

uint32_t openMutex(const char* name, Handle& out) {
    out = kNullHandle;
    if (!name) return ERROR_INVALID_PARAMETER;
    ObjectStorage<MutexState> storage;
    bool found = false;
    if (const uint32_t error = makeStorage<MutexState>(name, SegmentKind::Mutex, true, {}, storage, found)) {
        return error;
    }
    // Opening never takes ownership. The caller must wait on the handle to acquire the mutex.
    return publish(std::make_shared<MutexObject>(std::move(storage)), true, out, nullptr);
}

uint32_t releaseMutex(Handle mutex) {
    auto object = lookupHandleAs<MutexObject>(mutex);
    if (!object) return ERROR_INVALID_HANDLE;
    // Fails with ERROR_NOT_OWNER unless the calling thread holds the mutex, and each call drops
    // one recursion level.
    return object->release();
}

}  // namespace plat
