#include "opos/cashdrawer/SharedClaim.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/base/Clock.h"
#include "platform/base/ObjectName.h"
#include "platform/base/WinError.h"
#include "platform/com/PumpingWait.h"
#include "platform/process/ProcessControl.h"
#include "platform/shm/FileMapping.h"
#include "platform/shm/NamedSegment.h"
#include "platform/sync/Sync.h"
#include "platform/ui/transport/ProcessIdentity.h"

namespace opos {

using namespace plat;

namespace {

// How often a claimant that waits looks whether the holder is still there.
constexpr uint32_t kHolderLookMs = 200;

}  // namespace

uint32_t SharedClaim::failed(const std::string& object, uint32_t error) {
    failure_.clear();
    if (error == 0) return 0;
    std::string key;
    const std::string file = objectKey(object, key) == 0 ? std::string(kSharedMemoryDirectory) + key : "?";
    failure_ = error == ERROR_ACCESS_DENIED
                   ? object + " refused: its file " + file + " is not this user's alone"
                   : object + " cannot be opened (error " + std::to_string(error) + ", file " + file + ")";
    return error;
}

uint32_t SharedClaim::openSemaphore(const std::string& name) {
    const std::string object = name + "_SHARED_OPOS_SEMAPHORE";
    return failed(object, createSemaphore(object.c_str(), 1, 1, semaphore_));
}

uint32_t SharedClaim::openMutex(const std::string& name, bool* existed) {
    const std::string mutex = name + "_SHARED_OPOS_MUTEX";
    if (const uint32_t error = createMutex(mutex.c_str(), false, mutex_, existed))
        return failed(mutex, error);
    const std::string record = name + "_SHARED_OPOS_HOLDER";
    if (const uint32_t error =
            createFileMapping(record.c_str(), static_cast<uint32_t>(sizeof(Holder)), record_))
        return failed(record, error);
    void* view = nullptr;
    size_t size = 0;
    if (const uint32_t error = mapViewOfFile(record_, view, &size)) return failed(record, error);
    if (size < sizeof(Holder)) {
        unmapViewOfFile(view);
        return failed(record, ERROR_INVALID_HANDLE);
    }
    holder_ = static_cast<Holder*>(view);
    return failed(record, 0);
}

void SharedClaim::close() {
    if (holder_) unmapViewOfFile(holder_);
    holder_ = nullptr;
    for (Handle* h : {&semaphore_, &mutex_, &record_}) {
        if (*h != kNullHandle) closeHandle(*h);
        *h = kNullHandle;
    }
}

void SharedClaim::lock() {
    // A holder of the mutex that died leaves it to us (abandoned): the record is whole either way, as
    // every write of it is one store of a few words.
    waitPumping(mutex_, INFINITE);
}

void SharedClaim::unlock() {
    releaseMutex(mutex_);
}

bool SharedClaim::holderGone() const {
    if (!holder_) return false;
    Holder h{};
    std::memcpy(&h, holder_, sizeof h);
    // Nobody recorded: a claimant is between its wait and its record (or nobody ever claimed).
    if (h.pid == 0) return false;
    const auto pid = static_cast<pid_t>(h.pid);
    if (processLiveness(pid) == ProcessLiveness::Dead) return true;
    // The id now stands for another process: the holder is gone as well.
    const uint64_t start = ui::ProcessIdentity::startTime(h.pid);
    return h.start != 0 && start != 0 && start != h.start;
}

void SharedClaim::recordSelf() {
    if (!holder_) return;
    const auto pid = static_cast<pid_t>(currentProcessId());
    const Holder h{static_cast<uint32_t>(pid), 0, ui::ProcessIdentity::selfStartTime()};
    std::memcpy(holder_, &h, sizeof h);
}

bool SharedClaim::takeIfFree() {
    std::lock_guard guard(*this);
    bool taken = waitForSingleObject(semaphore_, 0) == WAIT_OBJECT_0;
    // A dead holder never gives the count back: its claim passes to us as it stands.
    if (!taken) taken = holderGone();
    if (taken) recordSelf();
    return taken;
}

bool SharedClaim::claim(uint32_t timeoutMs) {
    if (semaphore_ == kNullHandle || mutex_ == kNullHandle) return false;
    const uint64_t deadline = deadlineAfter(timeoutMs);
    for (;;) {
        if (takeIfFree()) return true;
        const uint64_t left = msUntil(deadline);
        if (left == 0) return false;
        const auto slice = static_cast<uint32_t>(std::min<uint64_t>(left, kHolderLookMs));
        if (waitPumping(semaphore_, slice) == WAIT_OBJECT_0) {
            std::lock_guard guard(*this);
            recordSelf();
            return true;
        }
    }
}

void SharedClaim::release() {
    if (semaphore_ == kNullHandle) return;
    if (mutex_ == kNullHandle) {
        releaseSemaphore(semaphore_);
        return;
    }
    std::lock_guard guard(*this);
    if (holder_) std::memset(holder_, 0, sizeof(Holder));
    releaseSemaphore(semaphore_);
}

bool SharedClaim::heldElsewhere() {
    if (semaphore_ == kNullHandle || mutex_ == kNullHandle) return false;
    std::lock_guard guard(*this);
    if (waitForSingleObject(semaphore_, 0) == WAIT_OBJECT_0) {
        releaseSemaphore(semaphore_);
        return false;
    }
    return !holderGone();
}

}  // namespace opos
