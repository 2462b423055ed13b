// The library's unnamed manual-reset event, with an open count of its users.
#pragma once

#include <cstdint>

#include "core/os/SemObject.h"

class eventSem : public SemObject {
  public:
    eventSem();
    ~eventSem();

    int Post();
    int Reset();
    int Wait(uint32_t timeoutMs);
};
