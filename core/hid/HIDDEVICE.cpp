/*
 * Drives one HID interface through the platform HID calls. HIDCreateDevice opens the path and
 * loads its preparsed data, attributes, capabilities and report buffers into a local
 * HidDeviceInfo, which it publishes whole under stateLock_. Each transfer enters through an
 * Admission, which takes the handle and raises inFlight_; it then finds the value capability for
 * the usage and moves that value between a staging buffer and the report. CloseInterface, run
 * under openLock_, clears the handle, waits for inFlight_ to reach zero and only then frees the
 * loaded data.
 */
#include "core/hid/HIDDEVICE.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/log/DebugPrint.h"
#include "platform/sync/Sync.h"

using namespace plat;

namespace {

// What CreateFile's trace shows for a handle that did not open.
constexpr uint32_t kInvalidHandleValue = 0xFFFFFFFFu;

// Waits for an overlapped transfer: 0 and its bytes, or its error.
uint32_t Finish(Handle file, Overlapped& ov, uint32_t& bytes) {
    // getOverlappedResult is asked to wait, and ERROR_IO_INCOMPLETE is retried, so the loop ends
    // only with 0 or another error.
    uint32_t rc;
    do {
        rc = getOverlappedResult(file, ov, bytes, true);
    } while (rc == ERROR_IO_INCOMPLETE);
    return rc;
}

// A fresh block with offset words 0 and a new manual-reset event, not signalled.
void ReplaceEvent(Overlapped& ov) {
    // The old event is closed before the block is overwritten, so renewing a block never leaks its
    // event.
    if (ov.event != kNullHandle) closeHandle(ov.event);
    ov = Overlapped{};
    createEvent(nullptr, true, false, ov.event);
}

}  // namespace

HIDDEVICE::HIDDEVICE(const DeviceID& id, const unsigned char* name)
    : PDEV(id, reinterpret_cast<const char*>(name)), info(std::make_unique<HidDeviceInfo>()) {
    tprintf(">HIDDEV::HIDDEVICE Creation - entered\n");
    tprintf("<HIDDEV::HIDDEVICE - %s\n", std::string(ShortName()).c_str());
}

HIDDEVICE::~HIDDEVICE() {
    tprintf(">HIDDEV::~HIDDEVICE - %s (%x.%x.%x) counts:\n", std::string(ShortName()).c_str(), deviceId.slot,
            deviceId.port, deviceId.address);
    {
        // openLock_ keeps destruction from running beside HIDCreateDevice or HIDClose;
        // CloseInterface also waits for operations still in flight.
        std::lock_guard open(openLock_);
        CloseInterface();
    }
    // The events are closed only after CloseInterface has waited, so no transfer still waits on
    // them.
    for (Overlapped* ov : {&readOverlapped, &writeOverlapped}) {
        if (ov->event != kNullHandle) closeHandle(ov->event);
        ov->event = kNullHandle;
    }
    tprintf("<HIDDEV::~HIDDEVICE - destroyed\n");
}

bool HIDDEVICE::Enter(Handle& handle) {
    std::lock_guard guard(stateLock_);
    if (!open_) return false;
    // The handle is taken under the same lock CloseInterface clears it under, so an operation
    // holds either the open handle or none.
    handle = info->handle;
    ++inFlight_;
    return true;
}

void HIDDEVICE::Leave() {
    std::lock_guard guard(stateLock_);
    // Only the last operation to leave wakes CloseInterface, whose wait checks inFlight_ == 0.
    if (--inFlight_ == 0) idle_.notify_all();
}

void HIDDEVICE::CloseInterface() {
    Handle handle;
    {
        // From here on Enter is refused; operations already admitted keep their own copy of the
        // handle.
        std::lock_guard guard(stateLock_);
        handle = info->handle;
        info->handle = kNullHandle;
        open_ = false;
    }
    // Closing the handle ends a read blocked on it; the reader then leaves.
    if (handle != kNullHandle) closeHandle(handle);
    // stateLock_ is not held while the handle closes, so a reader woken by the close can take the
    // lock in Leave; the wait then lasts until every admitted operation has left.
    std::unique_lock lock(stateLock_);
    idle_.wait(lock, [this] { return inFlight_ == 0; });
    // Preparsed data and buffers are freed only after the wait, because admitted operations read
    // them without the lock.
    if (info->preparsed) hidFreePreparsedData(info->preparsed);
    info->preparsed = nullptr;
    // Swapping with an empty vector releases the storage, not only the elements.
    std::vector<char>().swap(info->inputReport);
    std::vector<char>().swap(info->outputReport);
    std::vector<char>().swap(info->featureReport);
    std::vector<HIDP_VALUE_CAPS>().swap(info->inputValueCaps);
    std::vector<HIDP_VALUE_CAPS>().swap(info->outputValueCaps);
    std::vector<HIDP_VALUE_CAPS>().swap(info->featureValueCaps);
}

uint16_t HIDDEVICE::ValueLength(const HIDP_VALUE_CAPS& cap) {
    // Example: BitSize 12 and ReportCount 2 give 24 bits, (24 + 7) / 8 = 3 bytes, plus 1 makes 4;
    // BitSize 1 and ReportCount 1 give 1 + 1 = 2.
    const auto bits = static_cast<uint16_t>(cap.BitSize * cap.ReportCount);
    return static_cast<uint16_t>((bits + 7) / 8 + 1);
}

const HIDP_VALUE_CAPS* HIDDEVICE::FindValueCap(HIDP_REPORT_TYPE type, uint16_t usagePage,
                                               uint16_t usage) const {
    const auto& all = type == HidP_Input    ? info->inputValueCaps
                      : type == HidP_Output ? info->outputValueCaps
                                            : info->featureValueCaps;
    // The first capability with the page and a single usage wins; range capabilities are always
    // skipped.
    for (const auto& cap : all)
        if (cap.UsagePage == usagePage && !cap.IsRange && cap.Usage == usage) return &cap;
    return nullptr;
}

void HIDDEVICE::LoadCaps(HIDP_REPORT_TYPE type, PHIDP_PREPARSED_DATA preparsed, uint16_t reportLength,
                         uint16_t count, std::vector<char>& report, std::vector<HIDP_VALUE_CAPS>& valueCaps) {
    // The report buffer is sized to the report length and zeroed, and the capability array gets
    // one zeroed entry per counted capability.
    report.assign(reportLength, 0);
    valueCaps.assign(count, HIDP_VALUE_CAPS{});
    uint16_t length = count;
    // The counts of the capabilities size the array; what the call answers is not looked at.
    hidpGetValueCaps(type, valueCaps.data(), length, preparsed);
}

int HIDDEVICE::HIDCreateDevice(unsigned short, unsigned short, const char* path) {
    std::lock_guard open(openLock_);
    tprintf(">HIDDEV::HIDcreatedevice - enter\n");
    tprintf("%s\n", path ? path : "");
    // A device opened before is closed first, so that nothing of it leaks or is used by the new one.
    CloseInterface();

    Handle handle = kNullHandle;
    // A null path never reaches createFile and fails as ERROR_INVALID_NAME, which gives result 1.
    const uint32_t rc = path ? createFile(path, GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, true, handle)
                             : ERROR_INVALID_NAME;
    tprintf("<HIDDEV::CreateFile - returned = 0x%x\n", rc == 0 ? handle : kInvalidHandleValue);
    if (rc != 0) return 1;

    // Everything is loaded aside; the device is published only whole. A failed step leaves it closed.
    HidDeviceInfo loaded;
    loaded.handle = handle;
    // Each failed step releases what has been loaded so far and closes the new handle; info stays
    // as CloseInterface left it, so the device remains closed.
    auto fail = [&](int result) {
        if (loaded.preparsed) hidFreePreparsedData(loaded.preparsed);
        closeHandle(handle);
        return result;
    };
    // The field is cleared on failure so that fail frees nothing it did not get.
    if (!hidGetPreparsedData(handle, loaded.preparsed)) {
        loaded.preparsed = nullptr;
        return fail(2);
    }
    if (!hidGetAttributes(handle, loaded.attributes)) return fail(3);
    tprintf("HIDDEVICE::HIDCreateDevice VendorID = 0x%x, ProductID = 0x%x, VersionNumber = 0x%x\n",
            loaded.attributes.VendorID, loaded.attributes.ProductID, loaded.attributes.VersionNumber);
    if (hidpGetCaps(loaded.preparsed, loaded.caps) != HIDP_STATUS_SUCCESS) return fail(4);
    const HIDP_CAPS& c = loaded.caps;
    tprintf("HIDDEVICE::HIDCreateDevice UsagePage = 0x%x, Usage = 0x%x\n", c.UsagePage, c.Usage);
    tprintf("HIDDEVICE::HIDCreateDevice Input = %d, Output = %d, Feature = %d\n", c.InputReportByteLength,
            c.OutputReportByteLength, c.FeatureReportByteLength);
    // Each report type gets its zeroed buffer and its capability array; the read, write and
    // feature paths then use these buffers in place.
    LoadCaps(HidP_Input, loaded.preparsed, c.InputReportByteLength, c.NumberInputValueCaps,
             loaded.inputReport, loaded.inputValueCaps);
    LoadCaps(HidP_Output, loaded.preparsed, c.OutputReportByteLength, c.NumberOutputValueCaps,
             loaded.outputReport, loaded.outputValueCaps);
    LoadCaps(HidP_Feature, loaded.preparsed, c.FeatureReportByteLength, c.NumberFeatureValueCaps,
             loaded.featureReport, loaded.featureValueCaps);
    // Nothing is in flight while the device is closed: the transfer blocks are renewed safely.
    ReplaceEvent(readOverlapped);
    ReplaceEvent(writeOverlapped);
    {
        // Publishing the device and setting open_ under stateLock_ means Enter sees either no
        // device or the whole loaded one.
        std::lock_guard guard(stateLock_);
        *info = std::move(loaded);
        open_ = true;
    }
    SetFlags(kFlagHidOpened);
    return 0;
}

int HIDDEVICE::HIDRead(unsigned short usagePage, unsigned short usage, char* data, unsigned short length) {
    const Admission admission(*this);
    if (!admission.admitted()) {
        tprintf("<HIDDEVICE::HIDRead - ReadFile failed - exited  rc = 0x%x\n", ERROR_INVALID_HANDLE);
        tprintf("<HIDDEV::HIDRead rc = 0x%x - exit\n", ERROR_INVALID_HANDLE);
        lastReadFault_ = ReadFault::Gone;
        return 7;
    }
    // info is read without stateLock_: while this call is admitted, CloseInterface cannot free it
    // and no open can replace it.
    const uint32_t reportLength = info->caps.InputReportByteLength;
    char* report = info->inputReport.data();

    uint32_t error = 0, last = 0, total = 0;
    for (;;) {
        uint32_t bytes = 0;
        // Each call reads into the start of the input report buffer, over the full report length.
        uint32_t rc = hidReadFile(admission.handle(), report, reportLength, &bytes, &readOverlapped);
        if (rc == 0) {
            last = bytes;
            total += bytes;
            // A report that came short at once is read again until the whole length has come.
            if (bytes != 0 && total < reportLength) continue;
            break;
        }
        // A pending read is waited out; its byte count stands alone and is not added to total.
        if (rc == ERROR_IO_PENDING) rc = Finish(admission.handle(), readOverlapped, bytes);
        if (rc == 0) {
            last = bytes;
            break;
        }
        error = rc;
        tprintf("<HIDDEVICE::HIDRead - ReadFile failed - exited  rc = 0x%x\n", rc);
        break;
    }
    tprintf("<HIDDEV::HIDRead rc = 0x%x - exit\n", error);
    int result = 0;
    ReadFault fault = ReadFault::None;
    // Success needs no error and a last transfer that fills the report exactly. Example: with a
    // report length of 9, a pending read that completes with 5 bytes gives Length, while 0 bytes
    // without an error gives Gone.
    if (error != 0 || last != reportLength) {
        result = 7;
        // A report of another length than the interface's, or longer than its buffer: the device sent
        // it, and is there. Nothing at all, or any other failure of the read, is the device gone.
        const bool sentWrong =
            (error == 0 && last != 0) || error == ERROR_INSUFFICIENT_BUFFER || error == ERROR_MORE_DATA;
        fault = sentWrong ? ReadFault::Length : ReadFault::Gone;
    } else if (const HIDP_VALUE_CAPS* cap = FindValueCap(HidP_Input, usagePage, usage); !cap) {
        // A whole report arrived but no single-usage input capability matches: the result is 6 and
        // the fault is counted as a value fault.
        result = 6;
        fault = ReadFault::Value;
    } else {
        const uint16_t valueLength = ValueLength(*cap);
        std::vector<char> value(valueLength, 0);
        // The value is taken out of the report just read into a staging buffer of ValueLength
        // bytes.
        if (hidpGetUsageValueArray(HidP_Input, usagePage, 0, usage, value.data(), valueLength,
                                   info->preparsed, report, reportLength) != HIDP_STATUS_SUCCESS) {
            result = 9;
            fault = ReadFault::Value;
        } else if (data) {
            // At most length bytes reach the caller; with a null data the value is taken out and
            // then discarded.
            std::memcpy(data, value.data(), std::min<size_t>(length, valueLength));
        }
        tprintf("<HIDDEVICE::HIDRead - ReadFile - exited  rc = 0x%x\n", result);
    }
    lastReadFault_ = fault;
    return result;
}

int HIDDEVICE::HIDWrite(unsigned short usagePage, unsigned short usage, char* data, unsigned short length) {
    tprintf(">HIDDEVICE::HIDWrite - entered upage= 0x%x u= 0x%x\n", usagePage, usage);
    const Admission admission(*this);
    if (!admission.admitted()) {
        tprintf(">HIDDEVICE::USAGENOTFOUND\n");
        return 6;  // nothing open: no capability has the usage
    }
    int result = 0;
    std::vector<char>& report = info->outputReport;
    // The whole output report is zeroed first, so every bit outside the value is 0.
    std::fill(report.begin(), report.end(), 0);
    const HIDP_VALUE_CAPS* cap = FindValueCap(HidP_Output, usagePage, usage);
    if (!cap) {
        tprintf(">HIDDEVICE::USAGENOTFOUND\n");
        return 6;
    }
    report[0] = static_cast<char>(cap->ReportID);
    const uint16_t valueLength = ValueLength(*cap);
    std::vector<char> value(valueLength, 0);
    // A caller's value shorter than ValueLength is padded with zeros, and a longer one is cut.
    if (data) std::memcpy(value.data(), data, std::min<size_t>(length, valueLength));
    const NTSTATUS status =
        hidpSetUsageValueArray(HidP_Output, usagePage, 0, usage, value.data(), valueLength, info->preparsed,
                               report.data(), static_cast<uint32_t>(report.size()));
    if (status != HIDP_STATUS_SUCCESS) {
        tprintf(">HIDDEVICE::HIDWrite HidSetUsageValueArray failed, rc=%x\n", status);
        return 10;
    }
    uint32_t bytes = 0;
    uint32_t rc = hidWriteFile(admission.handle(), report.data(), static_cast<uint32_t>(report.size()),
                               &bytes, &writeOverlapped);
    if (rc == ERROR_IO_PENDING) rc = Finish(admission.handle(), writeOverlapped, bytes);
    if (rc != 0) {
        tprintf("<HIDDEVICE::HIDWrite - WriteFile failed - exited  rc = 0x%x\n", rc);
        result = 8;
    }
    tprintf("<HIDDEVICE::HIDWrite - WriteFile - exited  rc = 0x%x\n", result);
    return result;
}

int HIDDEVICE::HIDGetFeature(unsigned short usagePage, unsigned short usage, char* data,
                             unsigned short length) {
    tprintf(">HIDDEV::HIDGetFeature - enter\n");
    const Admission admission(*this);
    if (!admission.admitted()) return 6;
    int result = 0;
    {
        // featureLock_ runs this one at a time with HIDSetFeature, because both fill the single
        // feature buffer.
        std::lock_guard feature(featureLock_);
        const HIDP_VALUE_CAPS* cap = FindValueCap(HidP_Feature, usagePage, usage);
        if (!cap) {
            result = 6;
        } else {
            std::vector<char>& report = info->featureReport;
            // Only the report id byte is set before the device fills the report.
            report[0] = static_cast<char>(cap->ReportID);
            const uint16_t valueLength = ValueLength(*cap);
            std::vector<char> value(valueLength, 0);
            // The device refusing the request and the value not coming out both give 12.
            if (!hidGetFeature(admission.handle(), report.data(), static_cast<uint32_t>(report.size())) ||
                hidpGetUsageValueArray(HidP_Feature, usagePage, 0, usage, value.data(), valueLength,
                                       info->preparsed, report.data(),
                                       static_cast<uint32_t>(report.size())) != HIDP_STATUS_SUCCESS) {
                result = 12;
            } else if (data) {
                std::memcpy(data, value.data(), std::min<size_t>(length, valueLength));
            }
        }
    }
    // A result of 6, whether from a closed device or a missing usage, leaves no exit trace.
    if (result != 6) tprintf("<HIDDEVICE::HIDGetFeature - exited  rc = 0x%x\n", result);
    return result;
}

int HIDDEVICE::HIDSetFeature(unsigned short usagePage, unsigned short usage, char* data,
                             unsigned short length) {
    tprintf(">HIDDEVICE::HIDSetFeature - entered upage= 0x%x u= 0x%x\n", usagePage, usage);
    const Admission admission(*this);
    if (!admission.admitted()) {
        tprintf(">HIDDEVICE::USAGENOTFOUND\n");
        return 6;
    }
    int result = 0;
    {
        std::lock_guard feature(featureLock_);
        std::vector<char>& report = info->featureReport;
        std::fill(report.begin(), report.end(), 0);
        const HIDP_VALUE_CAPS* cap = FindValueCap(HidP_Feature, usagePage, usage);
        if (!cap) {
            tprintf(">HIDDEVICE::USAGENOTFOUND\n");
            result = 6;
        } else {
            report[0] = static_cast<char>(cap->ReportID);
            const uint16_t valueLength = ValueLength(*cap);
            std::vector<char> value(valueLength, 0);
            if (data) std::memcpy(value.data(), data, std::min<size_t>(length, valueLength));
            const NTSTATUS status =
                hidpSetUsageValueArray(HidP_Feature, usagePage, 0, usage, value.data(), valueLength,
                                       info->preparsed, report.data(), static_cast<uint32_t>(report.size()));
            if (status != HIDP_STATUS_SUCCESS) {
                tprintf(">HIDDEVICE::HIDSetFeature- b HidSetUsageValueArray failed, rc=%x\n", status);
                result = 10;
            } else {
                tprintf(">HIDDEVICE::HID_SetFeature -  Set Usage okay\n");
                // The device refusing the report gives 11, which is kept apart from 10, where the
                // value could not be put into the report.
                if (!hidSetFeature(admission.handle(), report.data(), static_cast<uint32_t>(report.size())))
                    result = 11;
                tprintf("<HIDDEVICE::HIDSetFeature - exited  rc = 0x%x\n", result);
            }
        }
    }
    return result;
}

void HIDDEVICE::HIDClose() {
    tprintf(">HIDDEV::HIDClose - %s (%x.%x.%x) counts:\n", std::string(ShortName()).c_str(), deviceId.slot,
            deviceId.port, deviceId.address);
    // Taken under openLock_, so the close never runs beside an open; a read blocked on another
    // thread is ended and waited for.
    std::lock_guard open(openLock_);
    CloseInterface();
    tprintf("<HIDDEV::HIDClose - exited\n");
}
