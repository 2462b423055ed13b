/*
 * Gives the USB sniffer its class id and device type, and registers a factory so the sniffer can
 * be made by class id. TellPhys answers three slot notices itself and passes every other code on
 * to PDEV.
 */
#include "core/usbslot/UsbSniffer.h"

#include <new>

#include "core/requests/PosStatus.h"
#include "core/resources/ObjectSupport.h"
#include "core/slots/SLOT.h"

namespace {

PDEV* makeUsbSniffer(const DeviceID& id) {
    return new (std::nothrow) UsbSniffer(id);
}

// Built during static initialisation, so the class is registered before any slot asks for it.
const ObjectSupport registerUsbSniffer(UsbSniffer::kClassId, &makeUsbSniffer);

}  // namespace

UsbSniffer::UsbSniffer(const DeviceID& id) : PDEV(id, "SYUSBSNF") {
    vdevClassId = kClassId;
    deviceType = kSnifferDeviceClass;
}

UsbSniffer::~UsbSniffer() = default;

int UsbSniffer::TellPhys(const VDEV* vdev, int code, uint8_t* buffer, int length) {
    switch (code) {
        // These notices need no action from a sniffer that polls nothing, so they succeed at once.
        case TELL_PDEV_REMOVED:
        case TELL_PDEV_RESTORED:
        case TELL_MASK_CHANGED:
            return POS_SUCCESS;
        default:
            return PDEV::TellPhys(vdev, code, buffer, length);
    }
}
