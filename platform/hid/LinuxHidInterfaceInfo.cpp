/*
 * Fills an interface's description from the udev hidraw device and its hid and usb ancestors.
 */
#include "platform/hid/LinuxHidInterfaceInfo.h"

#include <cstdlib>
#include <cstring>

namespace plat::linuxhid {

bool LinuxHidInterfaceInfo::describe(udev_device* hidraw, LinuxHidInterfaceInfo& out) {
    const char* node = udev_device_get_devnode(hidraw);
    if (!node) return false;
    out.devnode = node;
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    // The name comes from the parent hid device, or from the hidraw device when there is none: a
    // sysname S gives "HID#S".
    const char* sysname = udev_device_get_sysname(hid ? hid : hidraw);
    // A name with a path separator is refused, so each namespace name stays a single component.
    if (!sysname || std::strpbrk(sysname, "\\/")) return false;
    out.name = std::string("HID#") + sysname;
    if (hid) {
        const char* uniq = udev_device_get_property_value(hid, "HID_UNIQ");
        if (uniq) out.uniq = uniq;
    }
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");
    const char* bcd = usb ? udev_device_get_sysattr_value(usb, "bcdDevice") : nullptr;
    // bcdDevice is hexadecimal text: "0102" gives 0x0102. Without a usb parent or the attribute,
    // version keeps its earlier value.
    if (bcd) out.version = static_cast<uint16_t>(std::strtoul(bcd, nullptr, 16) & 0xFFFF);
    return true;
}

}  // namespace plat::linuxhid
