// HID devices, as the system's callers expect of the platform's device-setup and HID services: find the
// present HID interfaces, open one, learn its attributes, serial string and capabilities, move report
// values in and out by usage, and exchange input, output and feature reports.
//
// An interface is a name of the device namespace (platform/device/Device.h): its path, "\\.\" and the
// name, opens with createFile like any device, and every file operation below works on such a file.
// Which devices answer is the backend's business: the simulated USB bus of kivsim or of a test, or a
// real machine's HID devices. The interfaces present are announced by the bus device "\\.\KIVHIDBUS"
// (contracts/HidRequests.h).
//
// Capabilities come from the interface's report descriptor, read by our own parser
// (platform/hid/HidReportDescriptor.h). Report buffers handed to the value functions start with the
// report id byte (0 for devices without numbered reports), and their lengths count it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Handle.h"
#include "platform/device/Device.h"

namespace plat {

// ---- the load step ----

// Which devices answer: the simulated USB bus of kivsim or of a test (the default), or this machine's
// own HID devices (platform/hid/LinuxHidBackend.h). The environment variable VESK_HID_BACKEND, "linux"
// or "simulated", chooses; without it the REG_SZ "HidBackend" under HKEY_LOCAL_MACHINE
// "Software\ZUN\Vesk" does ("linux"); anything else is the simulated bus.
enum class HidBackendKind { Simulated, Linux };
HidBackendKind hidBackendKind();

// What loading the HID services gives: 0 loaded; 1 the device-setup services (enumeration) are not
// there; 2 the HID services (reports) are not there; 3 one of their entry points is missing.
inline constexpr int kHidLoaded = 0;
inline constexpr int kHidSetupMissing = 1;
inline constexpr int kHidServiceMissing = 2;
inline constexpr int kHidEntryMissing = 3;
// Loads the chosen HID backend and the USB one (usbLoad, platform/usbhost/Usb.h) in this process, once;
// enumeration and arrival notices load them too. A Linux backend that cannot start (no udev, or its
// names served already by the simulated terminal) gives 1.
int hidLoad();
// Tests: the next hidLoad answers `result` (once).
void hidInjectLoadResult(int result);

// ---- enumeration ----

// The HID interfaces present when the set was made, in the bus's order; later plugging does not change
// a set. Empty when the bus cannot be asked.
class HidInterfaceSet {
  public:
    HidInterfaceSet() = default;
    explicit HidInterfaceSet(std::vector<std::string> paths) : paths_(std::move(paths)) {}
    // 0 and the path ("\\.\NAME") of interface `index`; ERROR_NO_MORE_ITEMS past the last one.
    uint32_t path(uint32_t index, std::string& out) const;
    size_t size() const { return paths_.size(); }

  private:
    std::vector<std::string> paths_;
};
HidInterfaceSet hidGetInterfaceSet();

// ---- arrival notices ----

// While it lives, `onChange` runs (on a thread of its own) each time an interface arrives or leaves.
// Destroying it waits for that thread: `onChange` must not destroy its own registration.
class HidArrivalRegistration {
  public:
    virtual ~HidArrivalRegistration() = default;
};
// 0 and the registration; the bus's error when it cannot be watched.
uint32_t hidRegisterArrival(std::function<void()> onChange, std::unique_ptr<HidArrivalRegistration>& out);

// ---- files ----

struct HIDD_ATTRIBUTES {
    uint32_t Size = sizeof(HIDD_ATTRIBUTES);
    uint16_t VendorID = 0;
    uint16_t ProductID = 0;
    uint16_t VersionNumber = 0;
};

class HidPreparsedData;
using PHIDP_PREPARSED_DATA = HidPreparsedData*;

// Each returns true on success; a failure leaves the outputs as they were.
bool hidGetAttributes(Handle file, HIDD_ATTRIBUTES& out);
// The serial string as UTF-16 (little-endian units), terminated when there is room; at most `bytes`
// bytes are written.
bool hidGetSerialNumberString(Handle file, void* buffer, uint32_t bytes);
// Reads and parses the report descriptor; the data is the caller's until hidFreePreparsedData.
bool hidGetPreparsedData(Handle file, PHIDP_PREPARSED_DATA& out);
bool hidFreePreparsedData(PHIDP_PREPARSED_DATA data);
// Feature reports: byte 0 of `report` names the report id.
bool hidGetFeature(Handle file, void* report, uint32_t length);
bool hidSetFeature(Handle file, const void* report, uint32_t length);

// Reports through a file opened for reading and writing. Synchronous without `ov`, else as
// deviceIoControl: 0, ERROR_IO_PENDING, or the error; the outcome through getOverlappedResult. A read
// waits for the device's next input report. A device unplugged ends pending and later transfers with
// ERROR_DEVICE_NOT_CONNECTED; closing the file ends its pending transfers with ERROR_OPERATION_ABORTED.
uint32_t hidReadFile(Handle file, void* buffer, uint32_t length, uint32_t* bytes, Overlapped* ov);
uint32_t hidWriteFile(Handle file, const void* buffer, uint32_t length, uint32_t* bytes, Overlapped* ov);

// ---- capabilities and values ----

using NTSTATUS = uint32_t;
inline constexpr NTSTATUS HIDP_STATUS_SUCCESS = 0x00110000u;
inline constexpr NTSTATUS HIDP_STATUS_INVALID_PREPARSED_DATA = 0xC0110001u;
inline constexpr NTSTATUS HIDP_STATUS_INVALID_REPORT_TYPE = 0xC0110002u;
inline constexpr NTSTATUS HIDP_STATUS_INVALID_REPORT_LENGTH = 0xC0110003u;
inline constexpr NTSTATUS HIDP_STATUS_USAGE_NOT_FOUND = 0xC0110004u;
inline constexpr NTSTATUS HIDP_STATUS_BUFFER_TOO_SMALL = 0xC0110007u;
inline constexpr NTSTATUS HIDP_STATUS_NOT_VALUE_ARRAY = 0xC011000Bu;
inline constexpr NTSTATUS HIDP_STATUS_INCOMPATIBLE_REPORT_ID = 0xC0110010u;

enum HIDP_REPORT_TYPE : int { HidP_Input = 0, HidP_Output = 1, HidP_Feature = 2 };

struct HIDP_CAPS {
    uint16_t Usage = 0;
    uint16_t UsagePage = 0;
    uint16_t InputReportByteLength = 0;
    uint16_t OutputReportByteLength = 0;
    uint16_t FeatureReportByteLength = 0;
    uint16_t NumberLinkCollectionNodes = 0;
    uint16_t NumberInputButtonCaps = 0;
    uint16_t NumberInputValueCaps = 0;
    uint16_t NumberOutputButtonCaps = 0;
    uint16_t NumberOutputValueCaps = 0;
    uint16_t NumberFeatureButtonCaps = 0;
    uint16_t NumberFeatureValueCaps = 0;
};

// One value item (or one usage of it) of a report.
struct HIDP_VALUE_CAPS {
    uint16_t UsagePage = 0;
    uint8_t ReportID = 0;
    uint16_t BitField = 0;        // the main item's data bits
    uint16_t LinkCollection = 0;  // index of the collection it lies in (0 the top-level one)
    uint16_t LinkUsage = 0;
    uint16_t LinkUsagePage = 0;
    bool IsRange = false;
    bool IsAbsolute = false;
    bool HasNull = false;
    uint16_t BitSize = 0;
    uint16_t ReportCount = 0;
    uint32_t UnitsExp = 0;
    uint32_t Units = 0;
    int32_t LogicalMin = 0;
    int32_t LogicalMax = 0;
    int32_t PhysicalMin = 0;
    int32_t PhysicalMax = 0;
    // The usage, or with IsRange the first and last usage.
    uint16_t Usage = 0;
    uint16_t UsageMin = 0;
    uint16_t UsageMax = 0;
    uint32_t BitOffset = 0;  // from the start of the report, the id byte counted
};

NTSTATUS hidpGetCaps(PHIDP_PREPARSED_DATA data, HIDP_CAPS& caps);
// Copies at most `length` value capabilities of the report type; `length` becomes the number copied,
// or the number there are with HIDP_STATUS_BUFFER_TOO_SMALL.
NTSTATUS hidpGetValueCaps(HIDP_REPORT_TYPE type, HIDP_VALUE_CAPS* caps, uint16_t& length,
                          PHIDP_PREPARSED_DATA data);
// As hidpGetValueCaps for those with the usage page, link collection and usage (0 matches any).
NTSTATUS hidpGetSpecificValueCaps(HIDP_REPORT_TYPE type, uint16_t usagePage, uint16_t linkCollection,
                                  uint16_t usage, HIDP_VALUE_CAPS* caps, uint16_t& length,
                                  PHIDP_PREPARSED_DATA data);
// The value array of a usage (every element of a value item whose ReportCount is above 1), packed as in
// the report. `bytes` must hold ceil(BitSize × ReportCount / 8); the report must be of the report type's
// length and carry the item's report id in byte 0. Link collection 0 matches any.
NTSTATUS hidpGetUsageValueArray(HIDP_REPORT_TYPE type, uint16_t usagePage, uint16_t linkCollection,
                                uint16_t usage, char* value, uint16_t bytes, PHIDP_PREPARSED_DATA data,
                                const char* report, uint32_t reportLength);
NTSTATUS hidpSetUsageValueArray(HIDP_REPORT_TYPE type, uint16_t usagePage, uint16_t linkCollection,
                                uint16_t usage, const char* value, uint16_t bytes, PHIDP_PREPARSED_DATA data,
                                char* report, uint32_t reportLength);

}  // namespace plat
