#include "platform/usbhost/LinuxUsbDeviceView.h"

#include <algorithm>

#include "contracts/UsbRequests.h"
#include "platform/usbhost/LinuxUsbSupport.h"

namespace plat::linuxusb {

namespace {

constexpr uint8_t kHubClass = 9;

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

std::vector<uint8_t> LinuxUsbDeviceView::configuration() const {
    if (descriptors.size() < kDeviceDescriptorBytes + 9) return {};
    const uint8_t* c = descriptors.data() + kDeviceDescriptorBytes;
    if (c[0] < 9 || c[1] != usbreq::kConfigurationDescriptorType) return {};
    const size_t total = std::min<size_t>(le16(c + 2), descriptors.size() - kDeviceDescriptorBytes);
    if (total < 9) return {};
    std::vector<uint8_t> config(c, c + total);
    // A length beyond what the kernel kept is not passed on: the configuration is what there is.
    config[2] = static_cast<uint8_t>(total & 0xFF);
    config[3] = static_cast<uint8_t>(total >> 8);
    return config;
}

bool LinuxUsbDeviceView::isHub() const {
    return deviceDescriptor()[4] == kHubClass;
}

}  // namespace plat::linuxusb
