// The library's mutex: unnamed, recursive for its owning thread. Every wait of the library is
// Request(15), which answers 329 when the mutex could not be had in time; a mutex whose owner died is
// taken over (0).
#pragma once

#include <cstdint>

#include "core/os/SemObject.h"

class mutexSem : public SemObject {
  public:
    mutexSem();
    ~mutexSem();

    int Request(int seconds);
    int Release();

    // The library's wait and its release, so that ObjectLock takes the mutex for a scope.
    int Lock() { return Request(kWaitSeconds); }
    int Unlock() { return Release(); }

    static constexpr int kWaitSeconds = 15;
};
