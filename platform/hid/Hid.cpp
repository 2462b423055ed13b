// The HID services over the device namespace: the interfaces and the bus are devices, and every call
// is one request of contracts/HidRequests.h.
#include "platform/hid/Hid.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "contracts/HidRequests.h"
#include "platform/hid/HidReportDescriptor.h"
#include "platform/hid/LinuxHidBackend.h"
#include "platform/registry/Registry.h"
#include "platform/usbhost/Usb.h"

namespace plat {

namespace {

// -1 means nothing injected; hidLoad swaps it back to -1, so an injected result answers one call
// only.
std::atomic<int> injectedLoad{-1};

constexpr std::string_view kDevicePrefix = "\\\\.\\";

// A synchronous request; true when the device answered with success, with its count of bytes.
bool ask(Handle file, uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
         uint32_t& bytes) {
    bytes = 0;
    // A null Overlapped makes the call synchronous, even on the bus file, which is opened
    // overlapped.
    return deviceIoControl(file, code, in, inLen, out, outLen, &bytes, nullptr) == 0;
}

// The bus is opened with no access rights, which conflict with no other open, and overlapped so
// BusWatcher can wait on it.
uint32_t openBus(Handle& bus) {
    return createFile(std::string(kDevicePrefix) + hidreq::kHidBusDevice, 0,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, true, bus);
}

// Closes a handle at the end of a scope.
class HandleCloser {
  public:
    explicit HandleCloser(Handle h) : h_(h) {}
    ~HandleCloser() {
        if (h_ != kNullHandle) closeHandle(h_);
    }
    HandleCloser(const HandleCloser&) = delete;
    // Copying is deleted so each handle is closed once.
    HandleCloser& operator=(const HandleCloser&) = delete;

  private:
    Handle h_;
};

// Keeps one change request pending on the bus; each time it ends with a new generation, the callback
// runs and the next request starts. Destruction closes the bus file, which ends the pending request.
class BusWatcher final : public HidArrivalRegistration {
  public:
    // The watcher owns bus from here; generation is the one the listing reported when the watcher
    // was made.
    BusWatcher(Handle bus, uint32_t generation, std::function<void()> onChange)
        : bus_(bus), generation_(generation), onChange_(std::move(onChange)) {
        thread_ = std::thread([this] { run(); });
    }
    ~BusWatcher() override {
        // stopping_ is set before the close, so when the wait ends run returns without calling
        // onChange_; join comes last because run still uses bus_.
        stopping_ = true;
        closeHandle(bus_);
        thread_.join();
    }

  private:
    void run() {
        while (!stopping_) {
            Overlapped ov;
            // The request carries the last known generation, and the answer carries the next one:
            // sent 5, answered 6 gives generation_ 6 and one onChange_ call.
            uint32_t in = generation_, out = 0, bytes = 0;
            uint32_t rc =
                deviceIoControl(bus_, hidreq::kWaitForChange, &in, sizeof in, &out, sizeof out, &bytes, &ov);
            if (rc == ERROR_IO_PENDING) rc = getOverlappedResult(bus_, ov, bytes, true);
            // An error, a short answer or a stop ends the thread for good; it is not restarted.
            if (rc != 0 || bytes != sizeof out || stopping_) return;
            generation_ = out;
            onChange_();
        }
    }

    Handle bus_;
    uint32_t generation_;
    std::function<void()> onChange_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace

HidBackendKind hidBackendKind() {
    std::string wanted;
    // A non-empty environment variable wins over the registry; an empty one counts as unset.
    if (const char* env = std::getenv("VESK_HID_BACKEND"); env && *env) {
        wanted = env;
    } else {
        Handle key = kNullHandle;
        if (regOpenKey(HKEY_LOCAL_MACHINE, "Software\\ZUN\\Vesk", key) == 0) {
            regQueryString(key, "HidBackend", wanted);
            regCloseKey(key);
        }
    }
    // Only "linux", in any case, selects Linux; any other text, or none, gives Simulated.
    return strcasecmp(wanted.c_str(), "linux") == 0 ? HidBackendKind::Linux : HidBackendKind::Simulated;
}

namespace {

// Starts the chosen backends once per process; the result of that start.
int loadBackends() {
    // Under the mutex, the first caller does the start and later callers on any thread get its
    // result; a failed start is not tried again.
    static std::mutex lock;
    static bool loaded = false;
    static int result = kHidLoaded;
    std::lock_guard guard(lock);
    if (!loaded) {
        loaded = true;
        // The Linux backend starts only when chosen, while usbLoad runs either way; either failure
        // gives kHidSetupMissing.
        const bool hidFailed = hidBackendKind() == HidBackendKind::Linux && startLinuxHidBackend() != 0;
        const bool usbFailed = usbLoad() != 0;
        result = hidFailed || usbFailed ? kHidSetupMissing : kHidLoaded;
    }
    return result;
}

}  // namespace

int hidLoad() {
    const int injected = injectedLoad.exchange(-1);
    if (injected >= 0) return injected;
    return loadBackends();
}

void hidInjectLoadResult(int result) {
    injectedLoad = result;
}

uint32_t HidInterfaceSet::path(uint32_t index, std::string& out) const {
    if (index >= paths_.size()) return ERROR_NO_MORE_ITEMS;
    out = paths_[index];
    return 0;
}

HidInterfaceSet hidGetInterfaceSet() {
    // Its result is ignored: a failed start shows up as a bus that cannot be opened, which gives
    // an empty set.
    loadBackends();
    Handle bus = kNullHandle;
    if (openBus(bus) != 0) return {};
    HandleCloser closer(bus);
    std::vector<uint8_t> list(hidreq::kMaxListBytes);
    uint32_t bytes = 0;
    if (!ask(bus, hidreq::kListInterfaces, nullptr, 0, list.data(), static_cast<uint32_t>(list.size()),
             bytes) ||
        bytes < 4 || bytes > list.size())
        return {};
    std::vector<std::string> paths;
    // For example, 8 bytes holding the generation then "A\0B\0" give "\\.\A" and "\\.\B".
    size_t at = 4;
    while (at < bytes) {
        const auto end = std::find(list.begin() + static_cast<ptrdiff_t>(at), list.begin() + bytes, 0);
        if (end == list.begin() + bytes) break;  // an unterminated last name is no name
        paths.push_back(std::string(kDevicePrefix) +
                        std::string(list.begin() + static_cast<ptrdiff_t>(at), end));
        at = static_cast<size_t>(end - list.begin()) + 1;
    }
    return HidInterfaceSet(std::move(paths));
}

uint32_t hidRegisterArrival(std::function<void()> onChange, std::unique_ptr<HidArrivalRegistration>& out) {
    loadBackends();
    Handle bus = kNullHandle;
    if (const uint32_t rc = openBus(bus)) return rc;
    std::vector<uint8_t> list(hidreq::kMaxListBytes);
    uint32_t bytes = 0;
    if (!ask(bus, hidreq::kListInterfaces, nullptr, 0, list.data(), static_cast<uint32_t>(list.size()),
             bytes) ||
        bytes < 4) {
        closeHandle(bus);
        // Whatever ask's error was, the caller sees ERROR_DEVICE_NOT_CONNECTED, and the bus file
        // is closed.
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    uint32_t generation = 0;
    // memcpy reads the generation without relying on the buffer's alignment.
    std::memcpy(&generation, list.data(), sizeof generation);
    out = std::make_unique<BusWatcher>(bus, generation, std::move(onChange));
    return 0;
}

bool hidGetAttributes(Handle file, HIDD_ATTRIBUTES& out) {
    hidreq::Attributes a{};
    uint32_t bytes = 0;
    // The answer must fill the attribute struct exactly.
    if (!ask(file, hidreq::kGetAttributes, nullptr, 0, &a, sizeof a, bytes) || bytes != sizeof a)
        return false;
    out.Size = sizeof(HIDD_ATTRIBUTES);
    out.VendorID = a.vendorId;
    out.ProductID = a.productId;
    out.VersionNumber = a.version;
    return true;
}

bool hidGetSerialNumberString(Handle file, void* buffer, uint32_t bytes) {
    if (!buffer) return false;
    uint8_t serial[hidreq::kMaxSerialBytes];
    uint32_t got = 0;
    // A count above the buffer is refused, since it passes through as the device gave it.
    if (!ask(file, hidreq::kGetSerial, nullptr, 0, serial, sizeof serial, got) || got > sizeof serial)
        return false;
    got &= ~1u;  // whole UTF-16 units only
    // The string and its terminating unit must fit.
    if (got + 2 > bytes) return false;
    std::memcpy(buffer, serial, got);
    std::memset(static_cast<uint8_t*>(buffer) + got, 0, 2);
    return true;
}

bool hidGetPreparsedData(Handle file, PHIDP_PREPARSED_DATA& out) {
    std::vector<uint8_t> descriptor(hidreq::kMaxDescriptorBytes);
    uint32_t bytes = 0;
    if (!ask(file, hidreq::kGetReportDescriptor, nullptr, 0, descriptor.data(),
             static_cast<uint32_t>(descriptor.size()), bytes) ||
        bytes > descriptor.size())
        return false;
    // Only the answered bytes are parsed.
    auto parsed = HidPreparsedData::parse(std::span(descriptor).first(bytes));
    if (!parsed) return false;
    // Ownership passes to the caller, and hidFreePreparsedData deletes it.
    out = parsed.release();
    return true;
}

bool hidFreePreparsedData(PHIDP_PREPARSED_DATA data) {
    if (!data) return false;
    delete data;
    return true;
}

bool hidGetFeature(Handle file, void* report, uint32_t length) {
    if (!report || length == 0) return false;
    // Only the report id goes out as input; the answer overwrites report from byte 0.
    const uint8_t id = *static_cast<const uint8_t*>(report);
    uint32_t bytes = 0;
    return ask(file, hidreq::kGetFeature, &id, 1, report, length, bytes);
}

bool hidSetFeature(Handle file, const void* report, uint32_t length) {
    if (!report || length == 0) return false;
    uint32_t bytes = 0;
    // The whole report, id byte included, goes out as input.
    return ask(file, hidreq::kSetFeature, report, length, nullptr, 0, bytes);
}

uint32_t hidReadFile(Handle file, void* buffer, uint32_t length, uint32_t* bytes, Overlapped* ov) {
    return deviceIoControl(file, hidreq::kReadReport, nullptr, 0, buffer, length, bytes, ov);
}

uint32_t hidWriteFile(Handle file, const void* buffer, uint32_t length, uint32_t* bytes, Overlapped* ov) {
    // The device counts the bytes it took in its answer.
    return deviceIoControl(file, hidreq::kWriteReport, buffer, length, nullptr, 0, bytes, ov);
}

}  // namespace plat
