// The USB host on a real machine: the usb subsystem's devices, read through libudev (their sysfs
// attributes and raw "descriptors" file), served in this process's device namespace as host controllers
// and hubs that answer the hub driver's requests of contracts/UsbRequests.h, as the simulated tree's do.
//
// The root hubs, in the order of their bus numbers, are the host controllers "HCD0" to "HCD9"; every hub
// is named "USBHUB#" and its kernel name ("USBHUB#usb1", "USBHUB#1-4"), entered when a request names it.
// A port's device is the hub's child of that port number. Strings come from the attributes the kernel
// keeps ("manufacturer", "product", "serial", "configuration", and each interface's "interface"), given
// to the string descriptor index the device's descriptors name for them; nothing else is asked of the
// device. Everything read is bounded: the descriptors file, each descriptor's own length and a
// configuration's wTotalLength are held to what was read.
#pragma once

#include <cstdint>

namespace plat {

// Starts the backend once per process: 0 (also when it runs already); ERROR_NOT_SUPPORTED when udev
// cannot be reached; ERROR_ALREADY_EXISTS when a host controller name is served by another backend (the
// simulated terminal) in this process (nothing is entered then).
uint32_t startLinuxUsbBackend();
// Stops it: its names leave the namespace. Nothing when not running.
void stopLinuxUsbBackend();

}  // namespace plat
