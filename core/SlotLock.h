// A slot's lock for one scope: taken at construction, released at the end of the scope (an exception
// included) only when it was taken. A lock that could not be had fails the caller's operation with
// status(): the list it guards is never walked without it.
#pragma once

#include "core/SLOT.h"

class SlotLock {
  public:
    explicit SlotLock(SLOT& slot) : slot_(slot), status_(slot.Lock()) {}
    ~SlotLock() {
        if (status_ == 0) slot_.Unlock();
    }
    SlotLock(const SlotLock&) = delete;
    SlotLock& operator=(const SlotLock&) = delete;

    bool held() const { return status_ == 0; }
    // 0, or why the lock could not be had (329 after the wait timed out).
    int status() const { return status_; }

  private:
    SLOT& slot_;
    int status_;
};
