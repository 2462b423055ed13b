// The USB host as the system asks about it: whether a host controller is there, and the maker's USB
// vendor id. The host controllers ("\\.\HCD0" to "\\.\HCD9") and their hubs are devices of the device
// namespace (platform/device/Device.h) that answer the hub driver's requests of contracts/UsbRequests.h:
// the simulated USB tree of kivsim or of a test, or a real machine's backend.
#pragma once

#include <cstdint>

namespace plat {

// The maker's USB vendor id when the registry does not name one.
inline constexpr uint16_t kDefaultMakerUsbVendorId = 0xF5E1;
// The setting: DWORD "MakerUsbVendorId" under HKEY_LOCAL_MACHINE "Software\ZUN\Vesk" (read only; a
// missing value, or one above 0xFFFF, gives the default).
uint16_t usbMakerVendorId();

// Whether host controller `n` (0-9) opens for writing, as the USB library opens it (after the load
// step below).
bool usbHostControllerOpens(unsigned n);

// Which USB host answers: the simulated tree of kivsim or of a test (the default), or this machine's
// own (platform/usbhost/LinuxUsbBackend.h). The environment variable VESK_USB_BACKEND, "linux" or
// "simulated", chooses; without it the REG_SZ "UsbBackend" under HKEY_LOCAL_MACHINE "Software\ZUN\Vesk"
// does ("linux"); anything else is the simulated tree.
enum class UsbBackendKind { Simulated, Linux };
UsbBackendKind usbBackendKind();

// The load step, done by the HID load (platform/hid/Hid.h) and by usbHostControllerOpens: enters the
// chosen backend's host controllers in this process's device namespace, once (the simulated tree's are
// kivsim's, entered when the process reaches it). 0, or why the machine's USB host cannot be served.
uint32_t usbLoad();

}  // namespace plat
