/*
 * Forwards the writes of an open that holds the VFD display acquired and online to
 * UsbDisplay::Show; count is 0 unless Show succeeds.
 */
#include "plugins/usbpos/DisplayVdev.h"

#include "core/objects/PDEV.h"
#include "core/requests/PosStatus.h"
#include "plugins/usbpos/UsbDisplay.h"

namespace usbplug {

DisplayVdev::DisplayVdev(const DeviceID& id, int handleNumber) : VDEV(id, handleNumber, "USBDVDEV") {}

int DisplayVdev::Write(std::span<const uint8_t> data, int& count) {
    count = 0;
    if (!Acquired()) return POSERR_SYS_NOT_ACQUIRED;
    // If pdev is not a UsbDisplay the cast gives null, which is answered as offline, the same as
    // an unconfirmed address.
    auto* display = dynamic_cast<UsbDisplay*>(pdev);
    if (display == nullptr || !display->Confirmed(deviceId.address)) return POSERR_SYS_DEVICE_OFFLINE;
    const int rc = display->Show(data);
    if (rc == POS_SUCCESS) count = static_cast<int>(data.size());
    return rc;
}

}  // namespace usbplug
