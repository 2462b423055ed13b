/*
 * Opens a controller name or a hub name. Under the host lock it checks that the hub of its kernel
 * name can still be viewed, then hands out a controller file or a hub file that shares the same
 * LinuxUsb.
 */
#include "platform/usbhost/LinuxUsbNameBackend.h"

#include <mutex>

#include "platform/base/WinError.h"
#include "platform/usbhost/LinuxUsb.h"
#include "platform/usbhost/LinuxUsbControllerFile.h"
#include "platform/usbhost/LinuxUsbHubFile.h"

namespace plat::linuxusb {

uint32_t LinuxUsbNameBackend::open(const DeviceOpen&, std::unique_ptr<DeviceFile>& file) {
    std::lock_guard guard(usb_->host().lock());
    LinuxUsbDeviceView hub;
    // A hub unplugged after its name was entered can no longer be opened, although its name stays
    // in the namespace.
    if (!usb_->host().view(sysname_, hub)) return ERROR_FILE_NOT_FOUND;
    if (controller_)
        file = std::make_unique<LinuxUsbControllerFile>(usb_, sysname_);
    else
        file = std::make_unique<LinuxUsbHubFile>(usb_, sysname_);
    return 0;
}

}  // namespace plat::linuxusb
