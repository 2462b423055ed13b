/*
 * Answers the requests made to one hub, holding the host lock throughout. Each request views the
 * hub afresh and reads its port count from "maxchild". When the input begins with a port number in
 * range, it also views that port's child. answer then fills the output according to the request
 * code, and ioctl completes with the byte count, or zero on error. A child hub's name is entered
 * in the namespace as it is answered.
 */
#include "platform/usbhost/LinuxUsbHubFile.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "contracts/UsbRequests.h"
#include "platform/base/WinError.h"
#include "platform/usbhost/LinuxText.h"
#include "platform/usbhost/LinuxUsb.h"
#include "platform/usbhost/LinuxUsbSupport.h"

namespace plat::linuxusb {

namespace {

// A string descriptor's length is one byte: its header and 126 units.
constexpr size_t kMaxStringUnits = (0xFF - 2) / 2;
// US English (0x0409) is the only language offered, and only requests in it get strings.
constexpr uint16_t kEnglish = 0x0409;

}  // namespace

void LinuxUsbHubFile::ioctl(std::shared_ptr<DeviceRequest> request) {
    // The lock is held for the whole answer because views and attribute reads use the shared udev
    // context.
    std::lock_guard guard(usb_->host().lock());
    uint32_t returned = 0;
    const uint32_t error = answer(*request, returned);
    // On error the count is zero, whatever answer set.
    request->complete(error, error ? 0 : returned);
}

uint32_t LinuxUsbHubFile::answer(DeviceRequest& request, uint32_t& returned) {
    LinuxUsbHost& host = usb_->host();
    LinuxUsbDeviceView hub;
    if (!host.view(sysname_, hub)) return ERROR_DEVICE_NOT_CONNECTED;
    const auto in = request.input();
    auto out = request.output();
    const long maxchild = number(hub.device.get(), "maxchild", 10, 0);
    // The port count is clamped to 0..255, so a missing or negative maxchild means no ports and
    // the count fits bNumberOfPorts.
    const uint32_t ports = static_cast<uint32_t>(std::clamp<long>(maxchild, 0, 255));
    uint32_t port = 0;
    // The first four input bytes are the port number in host byte order. Shorter input leaves port
    // 0, which no child matches.
    if (in.size() >= 4) std::memcpy(&port, in.data(), 4);
    LinuxUsbDeviceView child;
    // present is false for port 0, for a port past the count, or for an empty port.
    const bool present = port >= 1 && port <= ports && host.view(childName(sysname_, port), child);

    switch (request.code()) {
        case usbreq::kGetNodeInformation: {
            if (out.size() < sizeof(usbreq::NodeInformation)) return ERROR_INSUFFICIENT_BUFFER;
            usbreq::NodeInformation info{};
            info.nodeType = usbreq::kUsbHub;
            info.hubDescriptor.bDescriptorLength = 9;
            // 0x29 is the USB hub descriptor type.
            info.hubDescriptor.bDescriptorType = 0x29;
            info.hubDescriptor.bNumberOfPorts = static_cast<uint8_t>(ports);
            // Root hubs, named "usb<bus>", are never reported as bus powered. Other hubs count as
            // bus powered when the self-powered bit 0x40 of bmAttributes, read as hex, is clear.
            const bool root = sysname_.rfind("usb", 0) == 0;
            info.hubIsBusPowered = !root && !(number(hub.device.get(), "bmAttributes", 16, 0) & 0x40);
            std::memcpy(out.data(), &info, sizeof info);
            returned = sizeof info;
            return 0;
        }
        case usbreq::kGetNodeConnectionInformation: {
            // Unlike node information, a connection query needs a port in range.
            if (in.size() < 4 || port == 0 || port > ports) return ERROR_INVALID_PARAMETER;
            // Only the part before pipeList has to fit; a larger buffer receives up to the whole
            // structure.
            constexpr size_t kFixed = offsetof(usbreq::NodeConnectionInformation, pipeList);
            if (out.size() < kFixed) return ERROR_INSUFFICIENT_BUFFER;
            usbreq::NodeConnectionInformation info{};
            info.connectionIndex = port;
            // An empty port still answers success, with kNoDeviceConnected and the other fields
            // zeroed.
            info.connectionStatus = usbreq::kNoDeviceConnected;
            if (present) {
                udev_device* d = child.device.get();
                std::memcpy(&info.deviceDescriptor, child.deviceDescriptor(), sizeof info.deviceDescriptor);
                info.currentConfigurationValue =
                    static_cast<uint8_t>(number(d, "bConfigurationValue", 10, 0));
                // A "speed" attribute beginning with "1.5" marks a low-speed device.
                info.lowSpeed = text(d, "speed").rfind("1.5", 0) == 0;
                info.deviceIsHub = child.isHub();
                info.deviceAddress = static_cast<uint16_t>(number(d, "devnum", 10, 0));
                info.connectionStatus = usbreq::kDeviceConnected;
            }
            const size_t n = std::min(out.size(), sizeof info);
            std::memcpy(out.data(), &info, n);
            returned = static_cast<uint32_t>(n);
            return 0;
        }
        case usbreq::kGetDescriptorFromNodeConnection: {
            usbreq::DescriptorRequest block{};
            // The request block is echoed at the start of the output, so both buffers must be able
            // to hold it.
            if (in.size() < sizeof block || out.size() < sizeof block) return ERROR_INVALID_PARAMETER;
            std::memcpy(&block, in.data(), sizeof block);
            // A port out of range or an empty port fails here, once the buffer sizes have been
            // checked.
            if (!present) return ERROR_INVALID_PARAMETER;
            // wValue carries the descriptor type in its high byte and the index in its low byte:
            // for 0x0302 that is type 0x03 and index 2.
            const uint8_t type = static_cast<uint8_t>(block.wValue >> 8);
            const uint8_t index = static_cast<uint8_t>(block.wValue);
            std::vector<uint8_t> descriptor;
            if (type == usbreq::kDeviceDescriptorType) {
                descriptor.assign(child.deviceDescriptor(),
                                  child.deviceDescriptor() + kDeviceDescriptorBytes);
            } else if (type == usbreq::kConfigurationDescriptorType && index == 0) {
                descriptor = child.configuration();
            } else if (type == usbreq::kStringDescriptorType && index == 0) {
                // String 0 is the language list, which here holds only kEnglish.
                descriptor = {4, usbreq::kStringDescriptorType, kEnglish & 0xFF, kEnglish >> 8};
            } else if (type == usbreq::kStringDescriptorType) {
                std::string s;
                // Another language, an index that no field names, or an empty attribute all leave
                // the descriptor empty.
                if (block.wIndex == kEnglish && host.string(child, index, s) && !s.empty()) {
                    const auto units = linuxtext::utf8ToUtf16Le(s, kMaxStringUnits);
                    // The length byte includes the two-byte header: a text of five units gives 12.
                    // kMaxStringUnits keeps this value at or below 254.
                    descriptor = {static_cast<uint8_t>(2 + units.size()), usbreq::kStringDescriptorType};
                    descriptor.insert(descriptor.end(), units.begin(), units.end());
                }
            }
            // Unknown types, and configuration indexes other than 0, also end here.
            if (descriptor.empty()) return ERROR_GEN_FAILURE;  // what a device that stalls gives
            // The copy is the smallest of the descriptor, wLength, and the space after the echoed
            // block. Example: a 40-byte configuration asked with wLength 9 returns the block and 9
            // bytes.
            const size_t n = std::min({descriptor.size(), size_t{block.wLength}, out.size() - sizeof block});
            std::memcpy(out.data(), &block, sizeof block);
            std::copy_n(descriptor.begin(), n, out.begin() + sizeof block);
            returned = static_cast<uint32_t>(sizeof block + n);
            return 0;
        }
        case usbreq::kGetNodeConnectionName: {
            if (in.size() < 4 || port == 0 || port > ports) return ERROR_INVALID_PARAMETER;
            if (out.size() < sizeof(usbreq::NodeConnectionName)) return ERROR_INSUFFICIENT_BUFFER;
            // Only a port that holds a hub has a name to give.
            if (!present || !child.isHub()) return ERROR_INVALID_PARAMETER;
            // The eight-byte header holds the port number, followed by the length word that
            // nameAnswer fills.
            std::vector<uint8_t> header(8, 0);
            std::memcpy(header.data(), &port, 4);
            const auto answer = nameAnswer(std::move(header), usb_->enterHub(childName(sysname_, port)));
            const size_t n = std::min(answer.size(), out.size());
            std::copy_n(answer.begin(), n, out.begin());
            returned = static_cast<uint32_t>(n);
            return 0;
        }
        default:
            // Any other request code is refused.
            return ERROR_INVALID_PARAMETER;
    }
}

}  // namespace plat::linuxusb
