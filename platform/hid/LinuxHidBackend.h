// The HID services on a real machine: the machine's HID interfaces, found and watched through libudev
// (the "hidraw" subsystem) and driven through their /dev/hidrawN nodes, served in this process's device
// namespace under the names the simulated bus uses for its own: the bus device "KIVHIDBUS"
// (contracts/HidRequests.h) and one name per interface, "HID#" and the kernel's name of the HID
// device ("HID#0003:F5E1:4554.0001"), which is new at every plug.
//
// Attributes come from HIDIOCGRAWINFO (the version from the USB device above it), the serial from
// HIDIOCGRAWUNIQ (or the HID device's HID_UNIQ when the kernel lacks it), the report descriptor from
// HIDIOCGRDESCSIZE and HIDIOCGRDESC, features from HIDIOCGFEATURE and HIDIOCSFEATURE. A device without
// numbered reports gets a 0 report-id byte in front of each input report, as the system's callers
// expect; output reports go to the node as they are given (the kernel drops that 0 byte itself).
// A read waits in poll() beside an eventfd that cancelling or closing rings; an unplugged device ends
// its pending and later reads with ERROR_DEVICE_NOT_CONNECTED.
#pragma once

#include <cstdint>

namespace plat {

// Starts the backend once per process: 0 (also when it runs already); ERROR_NOT_SUPPORTED when udev
// cannot be reached; ERROR_ALREADY_EXISTS when "KIVHIDBUS" is served by another backend (the simulated
// terminal) in this process.
uint32_t startLinuxHidBackend();
// Stops it: its names leave the namespace (open files end as not connected). Nothing when not running.
void stopLinuxHidBackend();

}  // namespace plat
