// The library's mutex: unnamed, recursive for its owning thread. Every wait of the library is
// Request(15), which answers 329 when the mutex could not be had in time; a mutex whose owner died is
// taken over (0).
#pragma once

#include <cstdint>

#include "platform/base/Handle.h"

class mutexSem {
public:
    mutexSem();
    ~mutexSem();
    mutexSem(const mutexSem&) = delete;
    mutexSem& operator=(const mutexSem&) = delete;

    int Open();
    int Close();
    int Request(int seconds);
    int Release();

    uint32_t creationError() const { return creationError_; }
    int32_t openCount() const { return openCount_; }

private:
    const char* name_ = nullptr;
    plat::Handle handle_ = plat::kNullHandle;
    uint32_t creationError_ = 0;
    uint32_t creatorPid_ = 0;
    int32_t openCount_ = 0;
    char nameText_[16];
    bool counterHandle_ = false;  // a counter number, not a system object (Windows 3.1)
};
