/*
 * Opens the device through the shared terminal and wraps the returned file id in a
 * RemoteDeviceFile; any terminal error passes straight back.
 */
#include "platform/device/RemoteDeviceBackend.h"

#include "platform/device/RemoteDeviceFile.h"
#include "platform/device/RemoteTerminal.h"

namespace plat {

uint32_t RemoteDeviceBackend::open(const DeviceOpen& request, std::unique_ptr<DeviceFile>& file) {
    uint32_t fileId = 0;
    if (const uint32_t error = terminal_->open(request, fileId)) return error;
    file = std::make_unique<RemoteDeviceFile>(terminal_, fileId);
    return 0;
}

}  // namespace plat
