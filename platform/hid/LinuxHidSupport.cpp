/*
 * Maps errno values to the system's error codes, and rings or drains the eventfd that wakes a
 * thread waiting in poll().
 */
#include "platform/hid/LinuxHidSupport.h"

#include <unistd.h>

#include <cerrno>

#include "platform/base/WinError.h"

namespace plat::linuxhid {

uint32_t errorOf(int error) {
    switch (error) {
        case ENODEV:
        case ENXIO:
        case ESHUTDOWN:
            return ERROR_DEVICE_NOT_CONNECTED;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case EINVAL:
        case ENOTTY:
            return ERROR_INVALID_PARAMETER;
        // Any errno not listed becomes ERROR_GEN_FAILURE, so callers see only these five codes.
        default:
            return ERROR_GEN_FAILURE;
    }
}

void ring(int eventFd) {
    // Adds 1 to the eventfd counter; the result is not checked.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
}

void drain(int eventFd) {
    // One read resets the counter to zero however many rings came, so several rings need only one
    // drain.
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(eventFd, &count, sizeof count);
}

}  // namespace plat::linuxhid
