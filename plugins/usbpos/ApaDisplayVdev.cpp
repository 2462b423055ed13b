/*
 * Keeps one displayMode per application open of the APA display and passes a write to
 * UsbApaDisplay only in download mode. Entries are read or checked here first, and then the whole
 * span goes on to the VDEV base.
 */
#include "plugins/usbpos/ApaDisplayVdev.h"

#include "core/objects/PDEV.h"
#include "core/requests/PosArgEntry.h"
#include "core/requests/PosStatus.h"
#include "core/requests/RequestStatus.h"
#include "plugins/usbpos/UsbApaDisplay.h"

namespace usbplug {

namespace {}

ApaDisplayVdev::ApaDisplayVdev(const DeviceID& id, int handleNumber) : VDEV(id, handleNumber, "USBAVDEV") {}

int ApaDisplayVdev::GetValues(std::span<PosArgEntry> args) {
    for (PosArgEntry& arg : args) {
        if (arg.is("displayMode") && !arg.isText) arg.number = displayMode_;
    }
    return VDEV::GetValues(args);
}

int ApaDisplayVdev::SetValues(std::span<PosArgEntry> args) {
    for (const PosArgEntry& arg : args) {
        // Text entries and other names are left to the base. A bad number ends the call before the
        // base sees any entry, but a valid displayMode met earlier in the same span is already
        // stored.
        if (!arg.is("displayMode") || arg.isText) continue;
        if (arg.number != kDisplayModeNormal && arg.number != kDisplayModeDownload)
            return kStatusInvalidParameter;
        displayMode_ = arg.number;
    }
    return VDEV::SetValues(args);
}

int ApaDisplayVdev::Write(std::span<const uint8_t> data, int& count) {
    count = 0;
    if (!Acquired()) return POSERR_SYS_NOT_ACQUIRED;
    auto* display = dynamic_cast<UsbApaDisplay*>(pdev);
    if (display == nullptr || !display->Confirmed(deviceId.address)) return POSERR_SYS_DEVICE_OFFLINE;
    // The mode is checked after acquire and online, so an unacquired open gets 315 even in normal
    // mode.
    if (displayMode_ != kDisplayModeDownload) return POSERR_DSP_INVALID_MODE;
    const int rc = display->SendCommand(data);
    // count stays 0 on every refusal or failure, and is the whole length only on success.
    if (rc == POS_SUCCESS) count = static_cast<int>(data.size());
    return rc;
}

}  // namespace usbplug
