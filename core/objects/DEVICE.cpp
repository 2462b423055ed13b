/*
 * Implements the behaviour shared by every device: an open count kept in step with opening and
 * closing the device mutex, and Lock and Unlock, which request and release that mutex except on
 * the Win32s platform. Each mutex failure is logged with the device object itself as the event
 * data, and an error is returned. Open raises the count only after the mutex has opened. Close
 * lowers the count before it closes the mutex, so the count falls even when that close fails. Init
 * and Term do nothing and succeed.
 */
#include "core/objects/DEVICE.h"

#include "core/log/ErrorLog.h"
#include "core/os/chQueryPlatform.h"
#include "core/requests/PosStatus.h"

namespace {

constexpr char kModule[] = "DEVICE.cpp, syscode, Vesk core library";

constexpr uint32_t kEventMutexCloseFailed = 301;
constexpr uint32_t kEventDestroyedWhileOpen = 302;
constexpr uint32_t kEventMutexRequestFailed = 304;
constexpr uint32_t kEventMutexOpenFailed = 305;
constexpr uint32_t kEventMutexReleaseFailed = 306;

// Lock passes this bound to the mutex request. Any nonzero result of the request is logged and
// returned unchanged to the caller.
constexpr int kMutexWaitSeconds = 15;

}  // namespace

DEVICE::DEVICE(const DeviceID& id, const char* name) : STG(name), deviceId(id) {}

// The destructor only reports. The number of opens left becomes the event's minor code, and no
// mutex is closed here.
DEVICE::~DEVICE() {
    if (openCount != 0) {
        clErrorLog(kEventDestroyedWhileOpen, POSERR_SYS_INTERNAL_ERROR, static_cast<uint32_t>(openCount),
                   kModule, this, sizeof(DEVICE));
    }
}

int DEVICE::Close(int& count) {
    // A close without an open has nothing to take back; the count never goes below 0, so a device
    // nobody opened reads as closed to the slot that deletes it.
    if (openCount <= 0) {
        count = 0;
        return POS_SUCCESS;
    }
    // The decrement comes first, so a failed mutex close still counts as a close. Example: with
    // two opens, the caller gets 1 back together with the OS error.
    count = --openCount;
    if (const int rc = deviceMutex.Close(); rc != 0) {
        clErrorLog(kEventMutexCloseFailed, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(rc), kModule, this,
                   sizeof(DEVICE));
        return POSERR_SYS_OS_ERROR;
    }
    return POS_SUCCESS;
}

int DEVICE::Init() {
    return POS_SUCCESS;
}

int DEVICE::Lock() {
    // On Win32s no mutex is touched. Unlock skips the release in the same way, so a Lock/Unlock
    // pair stays balanced.
    if (chQueryPlatform() == kPlatformWin32s) return POS_SUCCESS;
    const int rc = deviceMutex.Request(kMutexWaitSeconds);
    if (rc != 0) {
        clErrorLog(kEventMutexRequestFailed, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(rc), kModule, this,
                   sizeof(DEVICE));
    }
    return rc;
}

int DEVICE::Open() {
    if (const int rc = deviceMutex.Open(); rc != 0) {
        clErrorLog(kEventMutexOpenFailed, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(rc), kModule, this,
                   sizeof(DEVICE));
        return POSERR_SYS_OS_ERROR;
    }
    // The count is raised only once the mutex has opened. After a failed open there is nothing for
    // Close to take back.
    ++openCount;
    return POS_SUCCESS;
}

int DEVICE::Term() {
    return POS_SUCCESS;
}

int DEVICE::Unlock() {
    if (chQueryPlatform() == kPlatformWin32s) return POS_SUCCESS;
    const int rc = deviceMutex.Release();
    if (rc != 0) {
        clErrorLog(kEventMutexReleaseFailed, POSERR_SYS_OS_ERROR, static_cast<uint32_t>(rc), kModule, this,
                   sizeof(DEVICE));
    }
    return rc;
}
