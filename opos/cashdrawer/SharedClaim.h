// The claim of one device name, shared by every process that opens it: the named semaphore
// "<name>_SHARED_OPOS_SEMAPHORE" (count 1 while nobody holds the claim), the named mutex
// "<name>_SHARED_OPOS_MUTEX" that keeps two tests of the claim from overlapping, and beside them the
// record of who holds it, the named mapping "<name>_SHARED_OPOS_HOLDER" (the holder's process id and
// start time).
//
// A semaphore has no owner: a holder killed before its Release would keep the count at 0 for as long as
// any other process keeps the semaphore open. The record lets a claimant see that the holder is gone and
// take the claim over in its place (the count stays 0, now standing for the new holder), so a claim dies
// with its holder. The record is read and written only under the mutex; a claim given back normally
// clears it before the semaphore is released.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/base/Handle.h"

namespace opos {

class SharedClaim {
  public:
    SharedClaim() = default;
    SharedClaim(const SharedClaim&) = delete;
    SharedClaim& operator=(const SharedClaim&) = delete;
    ~SharedClaim() { close(); }

    // Creates or opens the semaphore of `name` (a safe object name): 0 or the platform's error.
    uint32_t openSemaphore(const std::string& name);
    // Creates or opens the mutex and the holder record of `name`; *existed tells whether the mutex was
    // there before (in any process). 0 or the platform's error.
    uint32_t openMutex(const std::string& name, bool* existed);
    // Why the last open failed, naming the object and its file: ERROR_ACCESS_DENIED means that
    // another user (or a file open to others) holds our name, since names are predictable and any local
    // user may make a file under one; such an object is never used.
    const std::string& failure() const { return failure_; }
    // Closes what is open (a claim held is not given back: see release()).
    void close();

    plat::Handle semaphore() const { return semaphore_; }
    plat::Handle mutex() const { return mutex_; }

    // Takes the claim within `timeoutMs` (INFINITE: without limit), keeping the thread's messages
    // flowing; a holder that died meanwhile loses it to this caller. False on time-out.
    bool claim(uint32_t timeoutMs);
    // Gives the claim this process holds back.
    void release();
    // Whether a live holder other than the caller has the claim (the caller does not hold it).
    bool heldElsewhere();

  private:
    struct Holder {
        uint32_t pid;
        uint32_t reserved;
        uint64_t start;  // the process's start time (clock ticks since boot), against reused ids
    };

    // Under the mutex: the claim when the semaphore gives it at once or its holder is gone.
    bool takeIfFree();
    bool holderGone() const;
    // Records what failed (when `error` is not 0) and passes the error on.
    uint32_t failed(const std::string& object, uint32_t error);
    void recordSelf();
    // The holder record's mutex, taken for a scope by std::lock_guard only.
    friend class std::lock_guard<SharedClaim>;
    void lock();
    void unlock();

    plat::Handle semaphore_ = plat::kNullHandle;
    plat::Handle mutex_ = plat::kNullHandle;
    plat::Handle record_ = plat::kNullHandle;
    Holder* holder_ = nullptr;  // the record's view
    std::string failure_;
};

}  // namespace opos
