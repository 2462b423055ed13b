// The library's unnamed manual-reset event, with an open count of its users.
#pragma once

#include <cstdint>

#include "platform/base/Handle.h"

class eventSem {
public:
    eventSem();
    ~eventSem();
    eventSem(const eventSem&) = delete;
    eventSem& operator=(const eventSem&) = delete;

    int Open();
    int Close();
    int Post();
    int Reset();
    int Wait(uint32_t timeoutMs);

    uint32_t creationError() const { return creationError_; }
    int32_t openCount() const { return openCount_; }
    plat::Handle handle() const { return handle_; }

private:
    const char* name_ = nullptr;
    plat::Handle handle_ = plat::kNullHandle;
    uint32_t creationError_ = 0;
    uint32_t creatorPid_ = 0;
    int32_t openCount_ = 0;
    char nameText_[16];
    bool counterHandle_ = false;  // a counter number, not a system object (Windows 3.1)
};
