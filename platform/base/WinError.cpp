/*
 * Translates POSIX errno values into the system's error numbers and keeps a per-thread last error
 * that services set and callers read back.
 */
#include "platform/base/WinError.h"

#include <cerrno>

namespace plat {

namespace {
// Each thread has its own copy, starting at success, so a failure on one thread never shows in
// another's getLastError.
thread_local uint32_t tLastError = ERROR_SUCCESS;
}

uint32_t errorFromErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        // The per-process and the system-wide descriptor limits report the same number.
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ENOSPC:
            return ERROR_CANTWRITE;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EBUSY:
            return ERROR_BUSY;
        case ETIMEDOUT:
            return ERROR_TIMEOUT;
        case ENOEXEC:
            return ERROR_BAD_EXE_FORMAT;
        case EPIPE:
            return ERROR_BROKEN_PIPE;
        case ENODEV:
        case ENXIO:
            return ERROR_DEVICE_NOT_CONNECTED;
        case EFAULT:
            return ERROR_NOACCESS;
        default:
            // Any errno not listed collapses to the general failure number, so callers cannot tell
            // those causes apart.
            return ERROR_GEN_FAILURE;
    }
}

uint32_t getLastError() {
    return tLastError;
}
void setLastError(uint32_t error) {
    tLastError = error;
}

}  // namespace plat
