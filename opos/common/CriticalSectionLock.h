// Holds a critical section (platform/sync/Sync.h) for a scope.
#pragma once

#include "platform/sync/Sync.h"

namespace opos {

class CriticalSectionLock {
  public:
    explicit CriticalSectionLock(plat::CriticalSection& section) : section_(section) { section_.enter(); }
    ~CriticalSectionLock() { section_.leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

  private:
    plat::CriticalSection& section_;
};

}  // namespace opos
