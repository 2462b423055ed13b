/*
 * Reads the maker's USB vendor id from the machine registry and checks whether a host controller
 * "HCDn" can be opened for writing, closing it again at once.
 */
#include "platform/usb/Usb.h"

#include <string>

#include "platform/device/Device.h"
#include "platform/registry/Registry.h"

namespace plat {

uint16_t usbMakerVendorId() {
    Handle key = kNullHandle;
    if (regOpenKey(HKEY_LOCAL_MACHINE, "Software\\ZUN\\Vesk", key) != 0) return kDefaultMakerUsbVendorId;
    uint32_t value = 0;
    const uint32_t rc = regQueryDword(key, "MakerUsbVendorId", value);
    regCloseKey(key);
    // A missing key, a failed query or a value above 0xFFFF (say 0x10000) all give the default
    // rather than a truncated id.
    return rc == 0 && value <= 0xFFFF ? static_cast<uint16_t>(value) : kDefaultMakerUsbVendorId;
}

bool usbHostControllerOpens(unsigned n) {
    // Only HCD0 to HCD9 are tried; any higher number is false without an open.
    if (n > 9) return false;
    Handle controller = kNullHandle;
    if (createFile("\\\\.\\HCD" + std::to_string(n), GENERIC_WRITE, FILE_SHARE_WRITE, false, controller) != 0)
        return false;
    closeHandle(controller);
    return true;
}

}  // namespace plat
