// waitForSingleObject and waitForMultipleObjects.
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/sync/Futex.h"
#include "platform/sync/Sync.h"
#include "platform/sync/WaitableObject.h"
#include "platform/sync/WakeWord.h"

namespace plat {

namespace {

// A wait-any that holds a named mutex re-tests this often: the death of the mutex's owner process
// signals it without touching the wake word.
constexpr uint64_t kOutsideSignalSliceMs = 50;

// How long the next block may last: no limit for an infinite wait on the system clock (a futex wait
// without a timer), else waitSliceMs().
uint64_t nextSlice(uint64_t deadline) {
    if (deadline == UINT64_MAX && !clock().isManual()) return kWaitForever;
    return waitSliceMs(deadline);
}

uint32_t failWith(uint32_t error) {
    setLastError(error);
    return WAIT_FAILED;
}

// Counts a wait-any caller on each of its objects for as long as it waits.
class Registration {
  public:
    explicit Registration(const std::vector<std::shared_ptr<WaitableObject>>& objects) : objects_(objects) {
        for (const auto& object : objects_) object->multiWaiters().fetch_add(1);
    }
    ~Registration() {
        for (const auto& object : objects_) object->multiWaiters().fetch_sub(1);
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

  private:
    const std::vector<std::shared_ptr<WaitableObject>>& objects_;
};

// Tests the objects in index order and takes the first signalled one.
uint32_t takeFirst(const std::vector<std::shared_ptr<WaitableObject>>& objects) {
    for (size_t i = 0; i < objects.size(); ++i) {
        const uint32_t result = objects[i]->tryAcquire();
        if (result == WAIT_OBJECT_0) return WAIT_OBJECT_0 + static_cast<uint32_t>(i);
        if (result == WAIT_ABANDONED_0) return WAIT_ABANDONED_0 + static_cast<uint32_t>(i);
        if (result != WAIT_TIMEOUT) return result;
    }
    return WAIT_TIMEOUT;
}

}  // namespace

uint32_t waitForSingleObject(Handle handle, uint32_t timeoutMs) {
    auto object = lookupHandleAs<WaitableObject>(handle);
    if (!object) return failWith(ERROR_INVALID_HANDLE);
    uint32_t result = object->tryAcquire();
    if (result != WAIT_TIMEOUT || timeoutMs == 0) return result;
    // The deadline is on the current clock; the object's own primitive blocks one slice at a time (all
    // of the time left on the system clock, a short slice on a manual one).
    const uint64_t deadline = deadlineAfter(timeoutMs);
    for (;;) {
        const uint64_t slice = nextSlice(deadline);
        if (slice == 0) return object->tryAcquire();
        result = object->acquireWithin(slice);
        if (result != WAIT_TIMEOUT) return result;
    }
}

uint32_t waitForMultipleObjects(std::span<const Handle> handles, uint32_t timeoutMs) {
    if (handles.empty() || handles.size() > kMaximumWaitObjects) return failWith(ERROR_INVALID_PARAMETER);
    std::vector<std::shared_ptr<WaitableObject>> objects;
    objects.reserve(handles.size());
    bool outsideSignals = false;
    bool shared = false;
    for (Handle handle : handles) {
        auto object = lookupHandleAs<WaitableObject>(handle);
        if (!object) return failWith(ERROR_INVALID_HANDLE);
        outsideSignals = outsideSignals || object->signalledFromOutside();
        shared = shared || object->shared();
        objects.push_back(std::move(object));
    }
    uint32_t result = takeFirst(objects);
    if (result != WAIT_TIMEOUT || timeoutMs == 0) return result;

    // Objects of this process alone are signalled here only: the process's own word serves them.
    uint32_t error = ERROR_SUCCESS;
    WakeWord* wake = shared ? WakeWord::get(error) : &WakeWord::local();
    if (!wake) return failWith(error);
    const uint64_t deadline = deadlineAfter(timeoutMs);
    Registration registration(objects);
    for (;;) {
        // Read before the test: a signal after the test changes the word and ends the sleep at once.
        const uint32_t seen = wake->value();
        result = takeFirst(objects);
        if (result != WAIT_TIMEOUT) return result;
        uint64_t slice = nextSlice(deadline);
        if (slice == 0) return WAIT_TIMEOUT;
        if (outsideSignals) slice = std::min(slice, kOutsideSignalSliceMs);
        wake->wait(seen, slice);
    }
}

}  // namespace plat
