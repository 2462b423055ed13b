/*
 * Owns a device's one HID interface, the thread that reads it, and the attached, opened and online
 * state. Init and Term run under lifeLock_, and Open takes it after the base open. ReadLoop hands
 * each report to OnInput and logs dropped reports once per kind. When the device is gone, ReadLoop
 * takes it offline so that a later Init reopens it.
 */
#include "plugins/usbpos/UsbHidPdev.h"

#include <algorithm>
#include <vector>

#include "contracts/UsbDeviceProtocol.h"
#include "core/log/ErrorLog.h"
#include "core/objects/DeviceLock.h"
#include "core/requests/PosStatus.h"

namespace usbplug {

namespace {

constexpr char kModule[] = "UsbHidPdev.cpp, USB device plug-ins, Vesk";
constexpr uint32_t kEventLengthDropped = 20601;
constexpr uint32_t kEventValueDropped = 20602;

}  // namespace

UsbHidPdev::UsbHidPdev(const DeviceID& id, const char* name, uint16_t usage, size_t inputBytes)
    : HIDDEVICE(id, reinterpret_cast<const unsigned char*>(name)), usage_(usage), inputBytes_(inputBytes) {}

UsbHidPdev::~UsbHidPdev() {
    StopReader();
}

void UsbHidPdev::StopReader() {
    // Set before the close, so the reader woken by the close sees a stop and not a lost device;
    // cleared after the join so a later reader can run.
    stopping_.store(true);
    if (reader_.joinable()) {
        // Closing the interface ends a read blocked in it.
        HIDClose();
        reader_.join();
    }
    stopping_.store(false);
}

int UsbHidPdev::Init(const char* devicePath) {
    std::lock_guard guard(lifeLock_);
    const std::string path = devicePath ? devicePath : "";
    // With inputBytes_ 0 no reader is expected, so an open interface at the same path is enough. A
    // dead reader forces a reopen even at the same path.
    if (interfaceOpen_ && path == path_ && (inputBytes_ == 0 || readerAlive_.load())) return POS_SUCCESS;
    // PDEV::Init runs once until Term clears attached_.
    if (!attached_) {
        if (const int rc = PDEV::Init(); rc != POS_SUCCESS) return rc;
        attached_ = true;
    }
    StopReader();
    HIDClose();
    interfaceOpen_ = false;
    path_ = path;
    if (HIDCreateDevice(0, 0, path.c_str()) != 0) {
        HIDClose();
        return POSERR_SYS_DEVICE_OFFLINE;
    }
    interfaceOpen_ = true;
    if (inputBytes_ != 0) {
        // Set before the thread starts, so a reader that ends at once is not overwritten back to
        // alive.
        readerAlive_.store(true);
        try {
            reader_ = std::thread([this] { ReadLoop(); });
        } catch (...) {
            readerAlive_.store(false);
            return POSERR_SYS_OS_ERROR;
        }
    }
    // Online again only once some Open has run; before that, Open confirms.
    if (opened_) NowConfirmed();
    return POS_SUCCESS;
}

int UsbHidPdev::Open(const VDEV* vdev) {
    if (const int rc = PDEV::Open(vdev); rc != POS_SUCCESS) return rc;
    std::lock_guard guard(lifeLock_);
    if (!opened_) {
        opened_ = true;
        if (interfaceOpen_) NowConfirmed();
    }
    return POS_SUCCESS;
}

int UsbHidPdev::Term() {
    {
        std::lock_guard guard(lifeLock_);
        StopReader();
        HIDClose();
        interfaceOpen_ = false;
        attached_ = false;
    }
    NowNotConfirmed();
    return PDEV::Term();
}

int UsbHidPdev::Send(std::span<const uint8_t> message) {
    // Zero-filled, at least 256 bytes and one more than the message: a 3-byte message gives 256, a
    // 300-byte one 301.
    std::vector<char> value(std::max<size_t>(256, message.size() + 1), 0);
    std::copy(message.begin(), message.end(), value.begin());
    return HIDWrite(usbdev::kPage, usbdev::outputUsage(usage_), value.data(),
                    static_cast<unsigned short>(value.size()));
}

void UsbHidPdev::DropReport(ReadFault fault, int result) {
    const auto bit = static_cast<uint8_t>(1u << static_cast<unsigned>(fault));
    // fetch_or returns the old bits, so only the first fault of each kind is logged. The bits are
    // never cleared.
    if (droppedKinds_.fetch_or(bit) & bit) return;
    clErrorLog(fault == ReadFault::Length ? kEventLengthDropped : kEventValueDropped, POSERR_SYS_HW_ERROR,
               static_cast<uint32_t>(result), kModule, this, static_cast<uint16_t>(sizeof(PDEV)));
}

void UsbHidPdev::ReadLoop() {
    // One byte over inputBytes_, but OnInput is given only inputBytes_ bytes.
    std::vector<char> value(inputBytes_ + 1, 0);
    while (!stopping_.load()) {
        const int rc = HIDRead(usbdev::kPage, usbdev::inputUsage(usage_), value.data(),
                               static_cast<unsigned short>(value.size()));
        // StopReader's close makes a blocked read fail, so checking here keeps a stop from being
        // taken for a device gone.
        if (stopping_.load()) break;
        if (rc != 0) {
            // Only a device gone ends the reader; a report it cannot use is dropped.
            const ReadFault fault = LastReadFault();
            if (fault == ReadFault::Gone) break;
            DropReport(fault, rc);
            continue;
        }
        OnInput(std::span(reinterpret_cast<const uint8_t*>(value.data()), inputBytes_));
    }
    readerAlive_.store(false);
    // Only a device gone, not a stop, takes the device offline.
    if (stopping_.load()) return;
    // The device left the bus: offline until the adapter manager finds it again.
    if (DeviceLock lock(*this); lock.held()) NowNotConfirmed();
}

}  // namespace usbplug
