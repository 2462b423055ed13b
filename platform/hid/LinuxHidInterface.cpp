/*
 * Opens the interface's hidraw node non-blocking with the access the caller asked for, and hands
 * it, with a new eventfd for its reader, to a new LinuxHidFile.
 */
#include "platform/hid/LinuxHidInterface.h"

#include <fcntl.h>
#include <sys/eventfd.h>

#include <cerrno>

#include "platform/base/UniqueFd.h"
#include "platform/base/WinError.h"
#include "platform/device/Device.h"
#include "platform/hid/LinuxHidFile.h"
#include "platform/hid/LinuxHidSupport.h"

namespace plat::linuxhid {

uint32_t LinuxHidInterface::open(const DeviceOpen& request, std::unique_ptr<DeviceFile>& file) {
    const bool reads = (request.access & GENERIC_READ) != 0;
    const bool writes = (request.access & GENERIC_WRITE) != 0;
    // An open with no access, for queries only, still opens the node read-only; the file then
    // refuses reads, since `reads` is false.
    const int mode = writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY;
    UniqueFd fd(::open(info_.devnode.c_str(), mode | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // A node that has vanished reports not found, the same as a name missing from the namespace.
    if (!fd)
        return errno == ENOENT || errno == ENODEV || errno == ENXIO ? ERROR_FILE_NOT_FOUND : errorOf(errno);
    UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    // Any eventfd failure is reported as out of memory, whatever errno says, and `file` is left
    // unset.
    if (!wake) return ERROR_NOT_ENOUGH_MEMORY;
    file = std::make_unique<LinuxHidFile>(std::move(fd), std::move(wake), info_, reads, writes);
    return 0;
}

}  // namespace plat::linuxhid
