// A device's lock for one scope: taken at construction, released at the end of the scope (an exception
// included) only when it was taken. Lock order: the slot's lock first.
#pragma once

#include "core/DEVICE.h"

class DeviceLock {
  public:
    explicit DeviceLock(DEVICE& device) : device_(device), status_(device.Lock()) {}
    ~DeviceLock() {
        if (status_ == 0) device_.Unlock();
    }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    bool held() const { return status_ == 0; }
    // 0, or why the lock could not be had.
    int status() const { return status_; }

  private:
    DEVICE& device_;
    int status_;
};
