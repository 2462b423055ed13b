/*
 * Chooses the USB backend and starts it once per process before a host controller is probed.
 * usbBackendKind reads the choice from an environment variable or from the registry. usbLoad
 * starts the Linux backend on its first call only and keeps that result. usbHostControllerOpens
 * loads first, so the controller names exist before it opens "HCDn".
 */
#include "platform/usbhost/Usb.h"

#include <strings.h>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/device/Device.h"
#include "platform/registry/Registry.h"
#include "platform/usbhost/LinuxUsbBackend.h"

namespace plat {

uint16_t usbMakerVendorId() {
    Handle key = kNullHandle;
    if (regOpenKey(HKEY_LOCAL_MACHINE, "Software\\ZUN\\Vesk", key) != 0) return kDefaultMakerUsbVendorId;
    uint32_t value = 0;
    const uint32_t rc = regQueryDword(key, "MakerUsbVendorId", value);
    regCloseKey(key);
    // A value above 0xFFFF or a failed query gives the default.
    return rc == 0 && value <= 0xFFFF ? static_cast<uint16_t>(value) : kDefaultMakerUsbVendorId;
}

namespace {

std::mutex usbLoadLock;
bool usbLoaded = false;
// This is set once under usbLoadLock and later calls return it unchanged, so a failed start is
// never retried.
uint32_t usbLoadResult = 0;

}  // namespace

UsbBackendKind usbBackendKind() {
    std::string wanted;
    // A set, non-empty environment variable takes precedence over the registry.
    if (const char* env = std::getenv("VESK_USB_BACKEND"); env && *env) {
        wanted = env;
    } else {
        Handle key = kNullHandle;
        if (regOpenKey(HKEY_LOCAL_MACHINE, "Software\\ZUN\\Vesk", key) == 0) {
            regQueryString(key, "UsbBackend", wanted);
            regCloseKey(key);
        }
    }
    // Case is ignored; any other value, including an empty one, picks the simulated backend.
    return strcasecmp(wanted.c_str(), "linux") == 0 ? UsbBackendKind::Linux : UsbBackendKind::Simulated;
}

uint32_t usbLoad() {
    std::lock_guard guard(usbLoadLock);
    if (!usbLoaded) {
        usbLoadResult = usbBackendKind() == UsbBackendKind::Linux ? startLinuxUsbBackend() : 0;
        usbLoaded = true;
    }
    return usbLoadResult;
}

bool usbHostControllerOpens(unsigned n) {
    if (n > 9) return false;
    // The load result is not checked here; the open below decides the answer.
    usbLoad();
    Handle controller = kNullHandle;
    if (createFile("\\\\.\\HCD" + std::to_string(n), GENERIC_WRITE, FILE_SHARE_WRITE, false, controller) != 0)
        return false;
    closeHandle(controller);
    return true;
}

}  // namespace plat
