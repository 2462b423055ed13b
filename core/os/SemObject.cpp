/*
 * The constructor copies the fixed name and, on the Windows 3.1 platform, takes a counter number
 * as handle. Otherwise the subclass creates the system object and reports it through Created.
 * Destroy logs leftover users, then closes the handle.
 */
#include "core/os/SemObject.h"

#include <cstring>

#include "core/log/ErrorLog.h"
#include "core/os/chQueryPlatform.h"
#include "core/requests/PosStatus.h"
#include "platform/sync/Sync.h"

SemObject::SemObject(const char* nameText, uint32_t (*counterNumber)()) {
    std::strncpy(nameText_, nameText, sizeof nameText_ - 1);
    // strncpy leaves no terminator when the name fills 15 or more bytes, so the last byte is set
    // here; longer names are cut to 15.
    nameText_[sizeof nameText_ - 1] = '\0';
    if (chQueryPlatform() == kPlatformWin32s) {
        counterHandle_ = true;
        handle_ = counterNumber();
        creatorPid_ = plat::currentProcessId();
    }
}

void SemObject::Created(uint32_t error, plat::Handle handle, uint32_t eventId, const char* module) {
    creationError_ = error;
    if (error) {
        handle_ = plat::kNullHandle;
        clErrorLog(eventId, POSERR_SYS_OS_ERROR, error, module);
        return;
    }
    handle_ = handle;
    creatorPid_ = plat::currentProcessId();
}

void SemObject::Destroy(uint32_t eventId, const char* module) {
    // The minor code of the logged event is the number of users left open.
    if (openCount_ != 0) clErrorLog(eventId, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(openCount_), module);
    // Only a handle that creation really produced is closed, never a counter number.
    if (!creationError_ && !counterHandle_) plat::closeHandle(handle_);
}

int SemObject::Open() {
    if (creationError_) return static_cast<int>(creationError_);
    ++openCount_;
    return 0;
}

int SemObject::Close() {
    --openCount_;
    return 0;
}
