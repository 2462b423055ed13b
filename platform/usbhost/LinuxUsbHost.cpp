/*
 * Holds the one udev context and reads devices through it. rootHubs lists the usb_device entries
 * whose kernel name starts with "usb", sorted by bus number. view builds a LinuxUsbDeviceView from
 * a kernel name and its descriptors file. string maps a string descriptor index to a sysfs
 * attribute. Callers hold lock() across these calls and while they use the views returned.
 */
#include "platform/usbhost/LinuxUsbHost.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "contracts/UsbRequests.h"
#include "platform/usbhost/LinuxText.h"
#include "platform/usbhost/LinuxUsbSupport.h"

namespace plat::linuxusb {

bool LinuxUsbHost::open() {
    // Opening a second time drops the previous context.
    udev_.reset(udev_new());
    return udev_ != nullptr;
}

std::vector<std::string> LinuxUsbHost::rootHubs() {
    std::vector<std::pair<long, std::string>> found;
    UdevPtr<udev_enumerate> e(udev_enumerate_new(udev_.get()));
    if (!e || udev_enumerate_add_match_subsystem(e.get(), "usb") < 0 ||
        udev_enumerate_add_match_property(e.get(), "DEVTYPE", "usb_device") < 0 ||
        udev_enumerate_scan_devices(e.get()) < 0)
        return {};
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
        UdevPtr<udev_device> d(udev_device_new_from_syspath(udev_.get(), udev_list_entry_get_name(entry)));
        if (!d) continue;
        const char* name = udev_device_get_sysname(d.get());
        // Only root hubs are named "usb" followed by a number; devices such as "1-4" are skipped.
        if (!name || std::strncmp(name, "usb", 3) != 0) continue;
        // The bus number comes from "busnum", falling back to the number after "usb". Example:
        // "usb2" with no readable busnum sorts as 2.
        found.emplace_back(number(d.get(), "busnum", 10, std::strtol(name + 3, nullptr, 10)), name);
    }
    // The pairs sort by bus number and then by name, so HCD0 is the hub on the lowest bus.
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& f : found) names.push_back(std::move(f.second));
    return names;
}

bool LinuxUsbHost::view(const std::string& sysname, LinuxUsbDeviceView& out) {
    // An empty name, or one containing a slash, is refused before it reaches udev or a sysfs path.
    if (sysname.empty() || sysname.find('/') != std::string::npos) return false;
    out.device.reset(udev_device_new_from_subsystem_sysname(udev_.get(), "usb", sysname.c_str()));
    if (!out.device) return false;
    const char* type = udev_device_get_devtype(out.device.get());
    // Interfaces share the usb subsystem; only whole devices pass this check.
    if (!type || std::strcmp(type, "usb_device") != 0) return false;
    const char* path = udev_device_get_syspath(out.device.get());
    if (!path ||
        !linuxtext::readBounded(std::string(path) + "/descriptors", kMaxDescriptorsBytes, out.descriptors))
        return false;
    // The file must begin with a full device descriptor whose own length byte and type byte match
    // a device descriptor. This also guarantees that string() can read bytes 14 to 16.
    return out.descriptors.size() >= kDeviceDescriptorBytes && out.descriptors[0] == kDeviceDescriptorBytes &&
           out.descriptors[1] == usbreq::kDeviceDescriptorType;
}

bool LinuxUsbHost::string(const LinuxUsbDeviceView& d, uint8_t index, std::string& out) {
    const uint8_t* dd = d.deviceDescriptor();
    udev_device* device = d.device.get();
    // Bytes 14, 15 and 16 of a device descriptor are iManufacturer, iProduct and iSerialNumber.
    if (index == dd[14]) return out = text(device, "manufacturer"), true;
    if (index == dd[15]) return out = text(device, "product"), true;
    if (index == dd[16]) return out = text(device, "serial"), true;
    const auto config = d.configuration();
    // Byte 5 of a configuration descriptor is bConfigurationValue, and byte 6 is iConfiguration.
    const uint8_t configValue = config.size() >= 9 ? config[5] : 0;
    if (config.size() >= 9 && index == config[6]) return out = text(device, "configuration"), true;
    // Each descriptor is stepped over by its own length. A length under 2, or one that runs past
    // the end, stops the walk, so malformed bytes can neither loop nor overrun.
    for (size_t at = 0; at + 2 <= config.size();) {
        const uint8_t length = config[at];
        if (length < 2 || at + length > config.size()) break;
        if (config[at + 1] == usbreq::kInterfaceDescriptorType && length >= 9 && config[at + 8] == index) {
            // The interface's own device: "<device>:<configuration>.<interface number>".
            const char* own = udev_device_get_sysname(device);
            if (!own) return false;
            // Example: device "1-4" with configuration 1 and interface 0 gives "1-4:1.0".
            const std::string name =
                std::string(own) + ":" + std::to_string(configValue) + "." + std::to_string(config[at + 2]);
            UdevPtr<udev_device> i(udev_device_new_from_subsystem_sysname(udev_.get(), "usb", name.c_str()));
            // When the interface device is not found, the answer is an empty text, and the call
            // still returns true.
            out = i ? text(i.get(), "interface") : std::string();
            return true;
        }
        at += length;
    }
    return false;
}

}  // namespace plat::linuxusb
