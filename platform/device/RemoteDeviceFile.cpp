/*
 * Forwards each file operation to the shared RemoteTerminal, tagged with this file's id.
 */
#include "platform/device/RemoteDeviceFile.h"

#include "platform/device/RemoteTerminal.h"

namespace plat {

RemoteDeviceFile::~RemoteDeviceFile() {
    if (!closed_) close();
}

void RemoteDeviceFile::ioctl(std::shared_ptr<DeviceRequest> request) {
    terminal_->ioctl(fileId_, request);
}

void RemoteDeviceFile::cancel(const std::shared_ptr<DeviceRequest>& request) {
    terminal_->cancel(fileId_, request);
}

uint32_t RemoteDeviceFile::close() {
    // Set first, so the destructor never closes the same file twice.
    closed_ = true;
    return terminal_->close(fileId_);
}

}  // namespace plat
