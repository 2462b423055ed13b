/*
 * Shared helpers for the backend's files: reading sysfs attributes as numbers or text, building
 * answers that carry a name, and deriving a port's child kernel name.
 */
#include "platform/usbhost/LinuxUsbSupport.h"

#include <cstdlib>
#include <cstring>

#include "platform/usbhost/LinuxText.h"

namespace plat::linuxusb {

long number(udev_device* d, const char* attribute, int base, long fallback) {
    const char* text = udev_device_get_sysattr_value(d, attribute);
    if (!text) return fallback;
    char* end = nullptr;
    const long v = std::strtol(text, &end, base);
    // Text with no leading number gives the fallback; trailing text, such as a newline, is
    // ignored.
    return end == text ? fallback : v;
}

std::string text(udev_device* d, const char* attribute) {
    const char* t = udev_device_get_sysattr_value(d, attribute);
    return t ? std::string(t) : std::string();
}

std::vector<uint8_t> nameAnswer(std::vector<uint8_t> header, std::string_view name) {
    // The header must hold at least four bytes, and its last four receive the total length.
    const size_t lengthAt = header.size() - 4;
    const auto units = linuxtext::utf8ToUtf16Le(name, 255);
    header.insert(header.end(), units.begin(), units.end());
    // A zero unit ends the name, and the length counts header, name and terminator. Example: an
    // 8-byte header with "usb1" gives 8 + 8 + 2 = 18.
    header.insert(header.end(), {0, 0});
    const uint32_t actual = static_cast<uint32_t>(header.size());
    std::memcpy(header.data() + lengthAt, &actual, 4);
    return header;
}

std::string childName(const std::string& hub, uint32_t port) {
    // Root hub "usb1" with port 4 gives "1-4"; hub "1-4" with port 2 gives "1-4.2".
    if (hub.rfind("usb", 0) == 0) return hub.substr(3) + "-" + std::to_string(port);
    return hub + "." + std::to_string(port);
}

}  // namespace plat::linuxusb
