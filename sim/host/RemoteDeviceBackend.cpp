/*
 * Opens a device through the remote terminal and, on success, wraps the file id it returns in a
 * RemoteDeviceFile sharing that terminal.
 */
#include "sim/host/RemoteDeviceBackend.h"

#include "sim/host/RemoteDeviceFile.h"
#include "sim/host/RemoteTerminal.h"

namespace kivsim {

uint32_t RemoteDeviceBackend::open(const plat::DeviceOpen& request, std::unique_ptr<plat::DeviceFile>& file) {
    uint32_t fileId = 0;
    if (const uint32_t error = terminal_->open(request, fileId)) return error;
    file = std::make_unique<RemoteDeviceFile>(terminal_, fileId);
    return 0;
}

}  // namespace kivsim
