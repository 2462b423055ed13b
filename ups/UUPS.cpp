/*
 * Finds the UPS among the machine's HID interfaces and talks to it through overlapped report
 * transfers. init walks the interfaces and keeps open only the first whose vendor, product,
 * top-level usage and serial all match, recording its index. sendUPSStatusRequest writes the
 * status-request output report, and readUPS reads an input report and keeps the status value; both
 * use that record and the two overlapped blocks init renews. registerUPSDevice turns arrival
 * callbacks into WM_DEVICECHANGE posts to a window. liveHandle_ mirrors the open handle so
 * cancelRead can cancel a pending transfer.
 */
#include "ups/UUPS.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/CodePage.h"
#include "platform/sync/Sync.h"
#include "platform/usbhost/Usb.h"

using namespace plat;

namespace {

// The status request the UPS answers with its status.
constexpr char kStatusRequest[8] = {0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// Arrival and removal as the window learns them (wParam of WM_DEVICECHANGE).
constexpr WParam kDeviceArrival = 0x8000;
constexpr WParam kDeviceRemoveComplete = 0x8004;

// Waits for an overlapped transfer: 0 and its bytes, or its error.
uint32_t FinishTransfer(Handle file, Overlapped& ov, uint32_t& bytes) {
    uint32_t rc;
    do {
        // The last argument asks getOverlappedResult to wait; the loop still repeats while it
        // reports the transfer incomplete.
        rc = getOverlappedResult(file, ov, bytes, true);
    } while (rc == ERROR_IO_INCOMPLETE);
    return rc;
}

// A fresh block with offset words 0 and a new manual-reset event, not signalled.
void RenewOverlapped(Overlapped& ov) {
    // The old event is closed before the block is reset, so the reset cannot leak it.
    if (ov.event != kNullHandle) closeHandle(ov.event);
    ov = Overlapped{};
    createEvent(nullptr, true, false, ov.event);
}

// The value length the UPS library hands to the value functions: ceil(bits / 8) + 1.
uint16_t ValueLength(const HIDP_VALUE_CAPS& cap) {
    // BitSize 8 with ReportCount 8 is 64 bits, giving 8 + 1 = 9. BitSize 12 with count 1 rounds up
    // to 2, giving 3.
    const uint32_t bits = static_cast<uint32_t>(cap.BitSize) * cap.ReportCount;
    return static_cast<uint16_t>((bits + 7) / 8 + 1);
}

// The serial string in the ANSI code page, at most `size` - 1 characters.
void SerialToAnsi(const uint8_t* utf16, size_t bytes, char* out, size_t size) {
    size_t n = 0;
    // Reads little-endian UTF-16 units and stops at a NUL, at the end of the buffer, or when only
    // the terminator's room is left. Units the code page lacks become '?'.
    for (size_t i = 0; i + 1 < bytes && n + 1 < size; i += 2) {
        const char32_t unit = static_cast<char32_t>(utf16[i] | utf16[i + 1] << 8);
        if (unit == 0) break;
        const int ansi = unicodeToAnsi(unit);
        out[n++] = ansi < 0 ? '?' : static_cast<char>(ansi);
    }
    out[n] = '\0';
}

}  // namespace

UUPS::UUPS() = default;

UUPS::~UUPS() {
    // The arrival registration goes first, then every record's handle and preparsed data, then
    // both events.
    arrivals_.reset();
    ReleaseAll();
    for (Overlapped* ov : {&readOverlapped, &writeOverlapped}) {
        if (ov->event != kNullHandle) closeHandle(ov->event);
        ov->event = kNullHandle;
    }
}

void UUPS::Release(HidDeviceInfo& record) {
    if (record.handle != kNullHandle) {
        // Clearing liveHandle_ before the close keeps cancelRead from using a handle that is being
        // closed.
        if (&record == current) liveHandle_.store(kNullHandle);
        closeHandle(record.handle);
    }
    if (record.preparsed) hidFreePreparsedData(record.preparsed);
    // The record returns to its defaults, so a second Release finds nothing to free.
    record = HidDeviceInfo{};
}

void UUPS::ReleaseAll() {
    for (HidDeviceInfo& record : hid) Release(record);
    liveHandle_.store(kNullHandle);
}

int UUPS::init(const char* wanted) {
    // A new init opens the interface anew: what an earlier one left open goes first.
    ReleaseAll();
    opened = 0;
    current = nullptr;
    // set.path fails past the last interface, which ends the walk early; at most kMaxInterfaces
    // are tried.
    const HidInterfaceSet set = hidGetInterfaceSet();
    const uint16_t makerVendor = usbMakerVendorId();
    for (int index = 0; index < kMaxInterfaces; ++index) {
        std::string interfacePath;
        if (set.path(static_cast<uint32_t>(index), interfacePath) != 0) break;
        HidDeviceInfo& record = hid[static_cast<size_t>(index)];
        // `current` is set before the open, so a Release of this record also clears liveHandle_.
        current = &record;
        if (createFile(interfacePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true,
                       record.handle) != 0) {
            record.handle = kNullHandle;
            continue;
        }
        // The shared overlapped blocks are renewed for each interface opened, so the kept UPS has
        // fresh ones.
        RenewOverlapped(readOverlapped);
        RenewOverlapped(writeOverlapped);

        uint8_t wide[200] = {};
        // A device without a serial leaves `serial` empty, and then only a null or empty `wanted`
        // matches.
        if (hidGetSerialNumberString(record.handle, wide, sizeof wide))
            SerialToAnsi(wide, sizeof wide, serial, sizeof serial);
        else
            serial[0] = '\0';
        // strncpy does not terminate long paths, hence the explicit NUL in the last byte.
        std::strncpy(path, interfacePath.c_str(), sizeof path - 1);
        path[sizeof path - 1] = '\0';

        if (!hidGetPreparsedData(record.handle, record.preparsed) ||
            !hidGetAttributes(record.handle, record.attributes) ||
            hidpGetCaps(record.preparsed, record.caps) != HIDP_STATUS_SUCCESS) {
            Release(record);
            continue;
        }
        const bool isUps = record.attributes.VendorID == makerVendor &&
                           record.attributes.ProductID == kProductId && record.caps.Usage == kTopLevelUsage;
        if (!isUps) {
            Release(record);
            continue;
        }
        record.inputReport.assign(record.caps.InputReportByteLength, 0);
        // capCount goes in as the room available and comes back as the count filled, hence the
        // resize after each call.
        capCount = record.caps.NumberInputValueCaps;
        record.inputValueCaps.resize(capCount);
        caps = record.inputValueCaps.data();
        hidpGetSpecificValueCaps(HidP_Input, 0, 0, 0, caps, capCount, record.preparsed);
        record.inputValueCaps.resize(capCount);
        record.outputReport.assign(record.caps.OutputReportByteLength, 0);
        capCount = record.caps.NumberOutputValueCaps;
        record.outputValueCaps.resize(capCount);
        caps = record.outputValueCaps.data();
        hidpGetSpecificValueCaps(HidP_Output, 0, 0, 0, caps, capCount, record.preparsed);
        record.outputValueCaps.resize(capCount);
        caps = nullptr;

        // A null `wanted` is treated as the empty serial. The first match wins, and interfaces
        // after it are not looked at.
        if (std::strcmp(serial, wanted ? wanted : "") == 0) {
            interfaceIndex = index;
            liveHandle_.store(record.handle);
            opened = 1;
            return 0;
        }
        // A UPS with another serial is not ours to keep open.
        Release(record);
    }
    // With no match, nothing stays open and the result is 1.
    current = nullptr;
    opened = 0;
    return 1;
}

int UUPS::registerUPSDevice(Hwnd window) {
    // Arrivals come as WM_DEVICECHANGE to the window. The bus tells only that something changed; the
    // interfaces present tell which: a removal when nothing new is there and something went, an arrival
    // otherwise (also when a device went and came back before we looked).
    struct Seen {
        std::mutex lock;
        std::set<std::string> paths;
    };
    auto PresentPaths = [] {
        const HidInterfaceSet set = hidGetInterfaceSet();
        std::set<std::string> paths;
        std::string name;
        for (uint32_t i = 0; set.path(i, name) == 0; ++i) paths.insert(name);
        return paths;
    };
    auto seen = std::make_shared<Seen>();
    // The snapshot is taken before registering, so the first callback compares against what was
    // present then.
    seen->paths = PresentPaths();
    std::unique_ptr<HidArrivalRegistration> registration;
    const uint32_t rc = hidRegisterArrival(
        [window, seen, PresentPaths] {
            std::set<std::string> now = PresentPaths();
            bool removal;
            {
                std::lock_guard guard(seen->lock);
                // With seen {a,b}: now {a} is a removal; now {a,c} is an arrival, since c is new;
                // now {a,b} is also an arrival. std::includes needs sorted ranges, which std::set
                // provides.
                removal = now.size() < seen->paths.size() &&
                          std::includes(seen->paths.begin(), seen->paths.end(), now.begin(), now.end());
                seen->paths.swap(now);
            }
            postMessage(window, WM_DEVICECHANGE, removal ? kDeviceRemoveComplete : kDeviceArrival, 0);
        },
        registration);
    // On failure arrivals_ keeps whatever registration it already held.
    if (rc != 0 || !registration) return 1;
    arrivals_ = std::move(registration);
    return 0;
}

const HIDP_VALUE_CAPS* UUPS::FindCap(const std::vector<HIDP_VALUE_CAPS>& list, uint16_t usage) const {
    for (const HIDP_VALUE_CAPS& cap : list)
        if (cap.UsagePage == kUsagePage && !cap.IsRange && cap.Usage == usage) return &cap;
    return nullptr;
}

int UUPS::sendUPSStatusRequest() {
    // 5 is the result for every failure in this function.
    if (!opened || interfaceIndex < 0) return 5;
    HidDeviceInfo& record = hid[static_cast<size_t>(interfaceIndex)];
    if (record.handle == kNullHandle || record.outputReport.empty()) return 5;
    std::fill(record.outputReport.begin(), record.outputReport.end(), 0);
    const HIDP_VALUE_CAPS* cap = FindCap(record.outputValueCaps, kStatusRequestUsage);
    if (!cap) return 5;
    // Byte 0 of the report is its report ID.
    record.outputReport[0] = static_cast<char>(cap->ReportID);
    // The value goes through a buffer of the length the value functions are given, the request first.
    std::vector<char> value(ValueLength(*cap), 0);
    // The copy is bounded by both sizes: a value length of 9 takes all 8 request bytes and leaves
    // the last byte zero.
    std::memcpy(value.data(), kStatusRequest, std::min(value.size(), sizeof kStatusRequest));
    if (hidpSetUsageValueArray(HidP_Output, kUsagePage, 0, kStatusRequestUsage, value.data(),
                               static_cast<uint16_t>(value.size()), record.preparsed,
                               record.outputReport.data(),
                               static_cast<uint32_t>(record.outputReport.size())) != HIDP_STATUS_SUCCESS)
        return 5;
    uint32_t bytes = 0;
    uint32_t rc = hidWriteFile(record.handle, record.outputReport.data(), record.caps.OutputReportByteLength,
                               &bytes, &writeOverlapped);
    // A pending write is waited on to completion, so the call returns only when the write has
    // ended.
    if (rc == ERROR_IO_PENDING) rc = FinishTransfer(record.handle, writeOverlapped, bytes);
    return rc == 0 ? 0 : 5;
}

int UUPS::readUPS() {
    // 4 is the result for every failure in this function.
    if (!opened || interfaceIndex < 0) return 4;
    HidDeviceInfo& record = hid[static_cast<size_t>(interfaceIndex)];
    if (record.handle == kNullHandle || record.inputReport.empty()) return 4;
    const uint32_t length = record.caps.InputReportByteLength;
    uint32_t bytes = 0;
    do {
        // Each pass reads into the start of the buffer again, so a short read is discarded and
        // retried.
        uint32_t rc = hidReadFile(record.handle, record.inputReport.data(), length, &bytes, &readOverlapped);
        if (rc == ERROR_IO_PENDING) rc = FinishTransfer(record.handle, readOverlapped, bytes);
        if (rc == ERROR_DEVICE_NOT_CONNECTED) {
            // The UPS is gone: its handle is of no more use until a new init.
            Release(record);
            return 4;
        }
        if (rc != 0) return 4;
    } while (bytes != 0 && bytes < length);
    // A zero-byte read leaves the loop above and fails here.
    if (bytes < length) return 4;
    const HIDP_VALUE_CAPS* cap = FindCap(record.inputValueCaps, kStatusUsage);
    if (!cap) return 4;
    std::vector<char> value(ValueLength(*cap), 0);
    if (hidpGetUsageValueArray(HidP_Input, kUsagePage, 0, kStatusUsage, value.data(),
                               static_cast<uint16_t>(value.size()), record.preparsed,
                               record.inputReport.data(), length) != HIDP_STATUS_SUCCESS)
        return 4;
    // Only the first byte of the value is kept as the status.
    status = value[0];
    return 0;
}

void UUPS::cancelRead() {
    // With no UPS open, the handle is null and nothing is cancelled.
    const Handle handle = liveHandle_.load();
    if (handle != kNullHandle) cancelIo(handle);
}
