// What the classes of the Linux USB backend (LinuxUsbBackend.h) share: the bounds of what they read,
// sysfs attributes as numbers and texts, the answers that carry a hub's name, and a port's child.
#pragma once

#include <libudev.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::linuxusb {

// The device descriptor and the largest first configuration a device can describe.
inline constexpr size_t kDeviceDescriptorBytes = 18;
inline constexpr size_t kMaxDescriptorsBytes = kDeviceDescriptorBytes + 0xFFFF;

// The attribute as a number in `base`; `fallback` when it is not there or not a number.
long number(udev_device* d, const char* attribute, int base, long fallback);
// The attribute's text; empty when it is not there.
std::string text(udev_device* d, const char* attribute);

// "ActualLength", then the name in UTF-16 and its terminating unit, after `header` bytes.
// The length word is the header's last.
std::vector<uint8_t> nameAnswer(std::vector<uint8_t> header, std::string_view name);

// The kernel name of the device on `port` of the hub of kernel name `hub`.
std::string childName(const std::string& hub, uint32_t port);

}  // namespace plat::linuxusb
