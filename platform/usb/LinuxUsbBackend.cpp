/*
 * Presents the machine's USB tree, read through libudev and sysfs, as named device backends. Each
 * root hub is registered as "HCD<n>" and each hub as "USBHUB#<kernel name>". Opening a name checks
 * that the device is present and yields either a ControllerFile, which answers only the
 * root-hub-name request, or a HubFile. A HubFile answers node, connection, descriptor and
 * connection-name requests from each port's sysfs attributes and descriptors file. All use of the
 * one udev context goes through UsbHost under its mutex. Hub names are registered as requests
 * reveal them, and LinuxUsb records every name so that stop can unregister them all.
 */
#include "platform/usb/LinuxUsbBackend.h"

#include <libudev.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/UsbRequests.h"
#include "platform/base/WinError.h"
#include "platform/device/DeviceFile.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/usb/LinuxText.h"

namespace plat {

// Named, not anonymous: the names stay apart from other files' when sources are compiled in batches.
namespace linuxusb {

// Every hub's registered name is this prefix followed by the hub's kernel name.
constexpr std::string_view kHubPrefix = "USBHUB#";
// The device descriptor and the largest first configuration a device can describe.
constexpr size_t kDeviceDescriptorBytes = 18;
// 0xFFFF is the largest wTotalLength, so a full first configuration fits after the device
// descriptor.
constexpr size_t kMaxDescriptorsBytes = kDeviceDescriptorBytes + 0xFFFF;
// A string descriptor's length is one byte: its header and 126 units.
constexpr size_t kMaxStringUnits = (0xFF - 2) / 2;
// The only language offered: string descriptor zero lists it, and string requests must name it in
// wIndex.
constexpr uint16_t kEnglish = 0x0409;
constexpr uint8_t kHubClass = 9;

// One deleter serves the three udev handle kinds, with the overload chosen by pointer type, so a
// UdevPtr drops its reference when it leaves scope.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// Little-endian: the bytes {0x34, 0x12} give 0x1234.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// strtol stops at the first non-digit, so a trailing newline does no harm. In base 16, "1a" gives
// 26; a missing attribute or text without leading digits gives `fallback`.
long number(udev_device* d, const char* attribute, int base, long fallback) {
    const char* text = udev_device_get_sysattr_value(d, attribute);
    if (!text) return fallback;
    char* end = nullptr;
    const long v = std::strtol(text, &end, base);
    return end == text ? fallback : v;
}

// A missing attribute becomes an empty string, which the string-descriptor path treats as having
// no descriptor.
std::string text(udev_device* d, const char* attribute) {
    const char* t = udev_device_get_sysattr_value(d, attribute);
    return t ? std::string(t) : std::string();
}

// "ActualLength", then the name in UTF-16 and its terminating unit, after `header` bytes.
// The length word is the header's last.
std::vector<uint8_t> nameAnswer(std::vector<uint8_t> header, std::string_view name) {
    // The length word is the header's last four bytes. With the header {0,0,0,0} and the name
    // "USBHUB#usb1", 11 characters become 22 bytes, and the total written is 4 + 22 + 2 = 28.
    const size_t lengthAt = header.size() - 4;
    const auto units = linuxtext::utf8ToUtf16Le(name, 255);
    header.insert(header.end(), units.begin(), units.end());
    header.insert(header.end(), {0, 0});
    const uint32_t actual = static_cast<uint32_t>(header.size());
    std::memcpy(header.data() + lengthAt, &actual, 4);
    return header;
}

// What the kernel keeps of one USB device: its descriptors file, held to its bounds.
struct UsbDeviceView {
    // The udev handle is kept alive so that string lookups can read this device's attributes
    // later.
    UdevPtr<udev_device> device;
    // The whole descriptors file: the device descriptor at offset 0, followed by the first
    // configuration.
    std::vector<uint8_t> descriptors;

    // Only valid after UsbHost::view succeeded, which guarantees at least 18 bytes.
    const uint8_t* deviceDescriptor() const { return descriptors.data(); }
    // The first configuration: its bytes, wTotalLength held to what there is; empty when malformed.
    std::vector<uint8_t> configuration() const {
        // Needs the 18-byte device descriptor plus a 9-byte configuration header.
        if (descriptors.size() < kDeviceDescriptorBytes + 9) return {};
        const uint8_t* c = descriptors.data() + kDeviceDescriptorBytes;
        if (c[0] < 9 || c[1] != usbreq::kConfigurationDescriptorType) return {};
        // If wTotalLength says 34 but only 25 bytes follow the device descriptor, total is 25, and
        // bytes 2 and 3 of the copy are rewritten to 25.
        const size_t total = std::min<size_t>(le16(c + 2), descriptors.size() - kDeviceDescriptorBytes);
        if (total < 9) return {};
        std::vector<uint8_t> config(c, c + total);
        // A length beyond what the kernel kept is not passed on: the configuration is what there is.
        config[2] = static_cast<uint8_t>(total & 0xFF);
        config[3] = static_cast<uint8_t>(total >> 8);
        return config;
    }
    // Byte 4 of the device descriptor is bDeviceClass.
    bool isHub() const { return deviceDescriptor()[4] == kHubClass; }
};

// The machine's USB devices through one udev context, which serves one thread at a time: every caller
// holds lock() while it uses the context and what it gave.
class UsbHost {
  public:
    // Must succeed before any other member is used; calling it again releases the earlier context.
    bool open() {
        udev_.reset(udev_new());
        return udev_ != nullptr;
    }

    // The root hubs' kernel names, by bus number.
    std::vector<std::string> rootHubs() {
        // Pairs sort by bus number and then by name, so roots[n] in start() becomes "HCD<n>" in
        // bus order.
        std::vector<std::pair<long, std::string>> found;
        UdevPtr<udev_enumerate> e(udev_enumerate_new(udev_.get()));
        if (!e || udev_enumerate_add_match_subsystem(e.get(), "usb") < 0 ||
            udev_enumerate_add_match_property(e.get(), "DEVTYPE", "usb_device") < 0 ||
            udev_enumerate_scan_devices(e.get()) < 0)
            return {};
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
            UdevPtr<udev_device> d(
                udev_device_new_from_syspath(udev_.get(), udev_list_entry_get_name(entry)));
            if (!d) continue;
            const char* name = udev_device_get_sysname(d.get());
            // Only names starting with "usb", such as "usb2", are root hubs; devices such as "2-1"
            // are skipped.
            if (!name || std::strncmp(name, "usb", 3) != 0) continue;
            // Uses the busnum attribute, falling back to the digits after "usb".
            found.emplace_back(number(d.get(), "busnum", 10, std::strtol(name + 3, nullptr, 10)), name);
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> names;
        for (auto& f : found) names.push_back(std::move(f.second));
        return names;
    }

    // The device of that kernel name with its descriptors, or nothing when it is not there (or its
    // descriptors are not those of a device).
    bool view(const std::string& sysname, UsbDeviceView& out) {
        // A name containing '/' cannot be a single kernel name and would change the descriptors
        // path built below.
        if (sysname.empty() || sysname.find('/') != std::string::npos) return false;
        out.device.reset(udev_device_new_from_subsystem_sysname(udev_.get(), "usb", sysname.c_str()));
        if (!out.device) return false;
        const char* type = udev_device_get_devtype(out.device.get());
        // Keeps only whole devices, not the other usb-subsystem entries with a different devtype.
        if (!type || std::strcmp(type, "usb_device") != 0) return false;
        const char* path = udev_device_get_syspath(out.device.get());
        if (!path || !linuxtext::readBounded(std::string(path) + "/descriptors", kMaxDescriptorsBytes,
                                             out.descriptors))
            return false;
        // The file must start with bLength 18 and the device descriptor type.
        return out.descriptors.size() >= kDeviceDescriptorBytes &&
               out.descriptors[0] == kDeviceDescriptorBytes &&
               out.descriptors[1] == usbreq::kDeviceDescriptorType;
    }

    // The text of string descriptor `index` of a device: the attribute the kernel keeps for the field that
    // names it. False when no field names it.
    bool string(const UsbDeviceView& d, uint8_t index, std::string& out) {
        const uint8_t* dd = d.deviceDescriptor();
        udev_device* device = d.device.get();
        // Bytes 14, 15 and 16 of the device descriptor hold the manufacturer, product and
        // serial-number string indexes.
        if (index == dd[14]) return out = text(device, "manufacturer"), true;
        if (index == dd[15]) return out = text(device, "product"), true;
        if (index == dd[16]) return out = text(device, "serial"), true;
        const auto config = d.configuration();
        // Bytes 5 and 6 of the configuration header hold bConfigurationValue and its string index.
        const uint8_t configValue = config.size() >= 9 ? config[5] : 0;
        if (config.size() >= 9 && index == config[6]) return out = text(device, "configuration"), true;
        // Walks the descriptors by their length bytes. A length below 2 would never advance, and
        // one running past the end is cut short; both stop the walk.
        for (size_t at = 0; at + 2 <= config.size();) {
            const uint8_t length = config[at];
            if (length < 2 || at + length > config.size()) break;
            // In an interface descriptor, byte 8 is its string index and byte 2 its interface
            // number.
            if (config[at + 1] == usbreq::kInterfaceDescriptorType && length >= 9 &&
                config[at + 8] == index) {
                // The interface's own device: "<device>:<configuration>.<interface number>".
                const char* own = udev_device_get_sysname(device);
                if (!own) return false;
                // For example, device "1-2", configuration 1, interface 0 gives "1-2:1.0".
                const std::string name = std::string(own) + ":" + std::to_string(configValue) + "." +
                                         std::to_string(config[at + 2]);
                UdevPtr<udev_device> i(
                    udev_device_new_from_subsystem_sysname(udev_.get(), "usb", name.c_str()));
                // A missing interface device still returns true, with empty text, which the caller
                // answers as no descriptor.
                out = i ? text(i.get(), "interface") : std::string();
                return true;
            }
            at += length;
        }
        return false;
    }

    // Callers take this lock before view() or string() and hold it while they use the views they
    // got.
    std::mutex& lock() { return lock_; }

  private:
    std::mutex lock_;
    UdevPtr<udev> udev_;
};

// "usb1" with port 3 gives "1-3"; "1-3" with port 2 gives "1-3.2".
std::string childName(const std::string& hub, uint32_t port) {
    if (hub.rfind("usb", 0) == 0) return hub.substr(3) + "-" + std::to_string(port);
    return hub + "." + std::to_string(port);
}

class LinuxUsb;

// Holds LinuxUsb through a shared_ptr, so the backend object lives as long as any open file.
class HubFile final : public DeviceFile {
  public:
    HubFile(std::shared_ptr<LinuxUsb> usb, std::string sysname)
        : usb_(std::move(usb)), sysname_(std::move(sysname)) {}
    void ioctl(std::shared_ptr<DeviceRequest> request) override;

  private:
    uint32_t answer(DeviceRequest& request, uint32_t& returned);
    const std::shared_ptr<LinuxUsb> usb_;
    const std::string sysname_;
};

class ControllerFile final : public DeviceFile {
  public:
    ControllerFile(std::shared_ptr<LinuxUsb> usb, std::string rootHub)
        : usb_(std::move(usb)), rootHub_(std::move(rootHub)) {}
    void ioctl(std::shared_ptr<DeviceRequest> request) override;

  private:
    const std::shared_ptr<LinuxUsb> usb_;
    const std::string rootHub_;
};

// A host controller or hub name of the namespace.
class UsbNameBackend final : public DeviceBackend {
  public:
    // `controller` decides whether open() hands out a ControllerFile or a HubFile.
    UsbNameBackend(std::shared_ptr<LinuxUsb> usb, std::string sysname, bool controller)
        : usb_(std::move(usb)), sysname_(std::move(sysname)), controller_(controller) {}
    uint32_t open(const DeviceOpen& request, std::unique_ptr<DeviceFile>& file) override;

  private:
    const std::shared_ptr<LinuxUsb> usb_;
    const std::string sysname_;
    const bool controller_;
};

// shared_from_this needs the object to be owned by a shared_ptr, as startLinuxUsbBackend does.
class LinuxUsb : public std::enable_shared_from_this<LinuxUsb> {
  public:
    UsbHost& host() { return host_; }

    uint32_t start() {
        // Without a udev context, nothing is registered and start fails.
        if (!host_.open()) return ERROR_NOT_SUPPORTED;
        std::vector<std::string> roots;
        {
            std::lock_guard guard(host_.lock());
            roots = host_.rootHubs();
        }
        // At most kMaxControllers roots are used. A failed controller registration stops start,
        // while a failed hub registration is ignored.
        for (size_t n = 0; n < roots.size() && n < usbreq::kMaxControllers; ++n) {
            const uint32_t e = enter("HCD" + std::to_string(n),
                                     std::make_shared<UsbNameBackend>(shared_from_this(), roots[n], true));
            if (e) return e;
            enterHub(roots[n]);
        }
        return 0;
    }

    // Swaps the list out under the lock and unregisters outside it; a second call finds the list
    // empty.
    void stop() {
        std::vector<std::string> names;
        {
            std::lock_guard guard(namesLock_);
            names.swap(names_);
        }
        for (const auto& name : names) unregisterDeviceBackend(name);
    }

    // Enters the hub's name when it is not there yet; its name.
    std::string enterHub(const std::string& sysname) {
        const std::string name = std::string(kHubPrefix) + sysname;
        enter(name, std::make_shared<UsbNameBackend>(shared_from_this(), sysname, false));
        return name;
    }

  private:
    uint32_t enter(const std::string& name, std::shared_ptr<DeviceBackend> backend) {
        std::lock_guard guard(namesLock_);
        // A name already entered returns 0 without registering again, so repeated requests for the
        // same hub reuse it.
        if (std::find(names_.begin(), names_.end(), name) != names_.end()) return 0;
        const uint32_t e = registerDeviceBackend(name, std::move(backend));
        if (e == 0) names_.push_back(name);
        return e;
    }

    UsbHost host_;
    std::mutex namesLock_;
    std::vector<std::string> names_;
};

// The device is looked up again on every request; the file keeps only the kernel name, so a device
// that disappears later makes requests fail.
uint32_t UsbNameBackend::open(const DeviceOpen&, std::unique_ptr<DeviceFile>& file) {
    std::lock_guard guard(usb_->host().lock());
    UsbDeviceView hub;
    if (!usb_->host().view(sysname_, hub)) return ERROR_FILE_NOT_FOUND;
    if (controller_)
        file = std::make_unique<ControllerFile>(usb_, sysname_);
    else
        file = std::make_unique<HubFile>(usb_, sysname_);
    return 0;
}

void ControllerFile::ioctl(std::shared_ptr<DeviceRequest> request) {
    if (request->code() != usbreq::kGetRootHubName) {
        request->complete(ERROR_INVALID_PARAMETER);
        return;
    }
    std::lock_guard guard(usb_->host().lock());
    UsbDeviceView root;
    if (!usb_->host().view(rootHub_, root)) {
        request->complete(ERROR_DEVICE_NOT_CONNECTED);
        return;
    }
    auto out = request->output();
    // The output must hold the whole RootHubName structure, yet the answer is still cut to the
    // output size.
    if (out.size() < sizeof(usbreq::RootHubName)) {
        request->complete(ERROR_INSUFFICIENT_BUFFER);
        return;
    }
    // The 4-byte header holds ActualLength; for root "usb1" the name is "USBHUB#usb1", and asking
    // for it registers that hub.
    const auto answer = nameAnswer({0, 0, 0, 0}, usb_->enterHub(rootHub_));
    // Copies what fits, while the ActualLength field still states the full size.
    const size_t n = std::min(answer.size(), out.size());
    std::copy_n(answer.begin(), n, out.begin());
    request->complete(0, static_cast<uint32_t>(n));
}

void HubFile::ioctl(std::shared_ptr<DeviceRequest> request) {
    // One lock covers the whole request; on error, zero bytes are reported.
    std::lock_guard guard(usb_->host().lock());
    uint32_t returned = 0;
    const uint32_t error = answer(*request, returned);
    request->complete(error, error ? 0 : returned);
}

uint32_t HubFile::answer(DeviceRequest& request, uint32_t& returned) {
    UsbHost& host = usb_->host();
    UsbDeviceView hub;
    if (!host.view(sysname_, hub)) return ERROR_DEVICE_NOT_CONNECTED;
    const auto in = request.input();
    auto out = request.output();
    const long maxchild = number(hub.device.get(), "maxchild", 10, 0);
    // maxchild is clamped to 0..255 so it fits the one-byte port count.
    const uint32_t ports = static_cast<uint32_t>(std::clamp<long>(maxchild, 0, 255));
    uint32_t port = 0;
    // The port is the first four input bytes in host order; shorter input leaves port 0, which
    // matches no port.
    if (in.size() >= 4) std::memcpy(&port, in.data(), 4);
    UsbDeviceView child;
    // `present` is true only for a port in range with a device at its kernel name.
    const bool present = port >= 1 && port <= ports && host.view(childName(sysname_, port), child);

    switch (request.code()) {
        case usbreq::kGetNodeInformation: {
            if (out.size() < sizeof(usbreq::NodeInformation)) return ERROR_INSUFFICIENT_BUFFER;
            usbreq::NodeInformation info{};
            info.nodeType = usbreq::kUsbHub;
            info.hubDescriptor.bDescriptorLength = 9;
            info.hubDescriptor.bDescriptorType = 0x29;
            info.hubDescriptor.bNumberOfPorts = static_cast<uint8_t>(ports);
            const bool root = sysname_.rfind("usb", 0) == 0;
            // Root hubs are never bus-powered; other hubs are unless bit 0x40 of bmAttributes,
            // read as hex, is set.
            info.hubIsBusPowered = !root && !(number(hub.device.get(), "bmAttributes", 16, 0) & 0x40);
            std::memcpy(out.data(), &info, sizeof info);
            returned = sizeof info;
            return 0;
        }
        case usbreq::kGetNodeConnectionInformation: {
            if (in.size() < 4 || port == 0 || port > ports) return ERROR_INVALID_PARAMETER;
            // The output may hold just the fixed part before the pipe list; the answer is cut to
            // fit, and no pipes are filled in.
            constexpr size_t kFixed = offsetof(usbreq::NodeConnectionInformation, pipeList);
            if (out.size() < kFixed) return ERROR_INSUFFICIENT_BUFFER;
            usbreq::NodeConnectionInformation info{};
            info.connectionIndex = port;
            info.connectionStatus = usbreq::kNoDeviceConnected;
            if (present) {
                udev_device* d = child.device.get();
                std::memcpy(&info.deviceDescriptor, child.deviceDescriptor(), sizeof info.deviceDescriptor);
                info.currentConfigurationValue =
                    static_cast<uint8_t>(number(d, "bConfigurationValue", 10, 0));
                // A speed attribute starting with "1.5" counts as low speed.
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
            // The output starts with a copy of the request block, so both buffers must hold at
            // least the block.
            if (in.size() < sizeof block || out.size() < sizeof block) return ERROR_INVALID_PARAMETER;
            std::memcpy(&block, in.data(), sizeof block);
            if (!present) return ERROR_INVALID_PARAMETER;
            // wValue carries the descriptor type in its high byte and the index in its low byte.
            const uint8_t type = static_cast<uint8_t>(block.wValue >> 8);
            const uint8_t index = static_cast<uint8_t>(block.wValue);
            std::vector<uint8_t> descriptor;
            if (type == usbreq::kDeviceDescriptorType) {
                descriptor.assign(child.deviceDescriptor(),
                                  child.deviceDescriptor() + kDeviceDescriptorBytes);
            } else if (type == usbreq::kConfigurationDescriptorType && index == 0) {
                descriptor = child.configuration();
            } else if (type == usbreq::kStringDescriptorType && index == 0) {
                // String index 0 answers with the language list, which holds only kEnglish.
                descriptor = {4, usbreq::kStringDescriptorType, kEnglish & 0xFF, kEnglish >> 8};
            } else if (type == usbreq::kStringDescriptorType) {
                std::string s;
                // Another language, or a string with no text, leaves `descriptor` empty.
                if (block.wIndex == kEnglish && host.string(child, index, s) && !s.empty()) {
                    const auto units = linuxtext::utf8ToUtf16Le(s, kMaxStringUnits);
                    // The length byte is 2 plus the byte count; kMaxStringUnits keeps it at or
                    // below 255.
                    descriptor = {static_cast<uint8_t>(2 + units.size()), usbreq::kStringDescriptorType};
                    descriptor.insert(descriptor.end(), units.begin(), units.end());
                }
            }
            if (descriptor.empty()) return ERROR_GEN_FAILURE;  // what a device that stalls gives
            // An 18-byte device descriptor with wLength 8 and a large output copies 8 bytes, and
            // returned is the block size plus 8.
            const size_t n = std::min({descriptor.size(), size_t{block.wLength}, out.size() - sizeof block});
            std::memcpy(out.data(), &block, sizeof block);
            std::copy_n(descriptor.begin(), n, out.begin() + sizeof block);
            returned = static_cast<uint32_t>(sizeof block + n);
            return 0;
        }
        case usbreq::kGetNodeConnectionName: {
            if (in.size() < 4 || port == 0 || port > ports) return ERROR_INVALID_PARAMETER;
            if (out.size() < sizeof(usbreq::NodeConnectionName)) return ERROR_INSUFFICIENT_BUFFER;
            // Only ports with a hub attached have a name; registering it here makes that hub
            // openable.
            if (!present || !child.isHub()) return ERROR_INVALID_PARAMETER;
            // The 8-byte header holds the port, then ActualLength.
            std::vector<uint8_t> header(8, 0);
            std::memcpy(header.data(), &port, 4);
            const auto answer = nameAnswer(std::move(header), usb_->enterHub(childName(sysname_, port)));
            const size_t n = std::min(answer.size(), out.size());
            std::copy_n(answer.begin(), n, out.begin());
            returned = static_cast<uint32_t>(n);
            return 0;
        }
        default:
            return ERROR_INVALID_PARAMETER;
    }
}

// Guards `running`, the single active backend.
std::mutex runningLock;
std::shared_ptr<LinuxUsb> running;

}  // namespace linuxusb

// If already running, returns 0 without starting again. On failure, stop() unregisters whatever
// start() had entered.
uint32_t startLinuxUsbBackend() {
    using namespace linuxusb;
    std::lock_guard guard(runningLock);
    if (running) return 0;
    auto usb = std::make_shared<LinuxUsb>();
    if (const uint32_t e = usb->start()) {
        usb->stop();
        return e;
    }
    running = std::move(usb);
    return 0;
}

// Takes the instance out under the lock and stops it outside. Open files holding the shared_ptr
// keep the object alive after this.
void stopLinuxUsbBackend() {
    using namespace linuxusb;
    std::shared_ptr<LinuxUsb> usb;
    {
        std::lock_guard guard(runningLock);
        usb = std::move(running);
    }
    if (usb) usb->stop();
}

}  // namespace plat
