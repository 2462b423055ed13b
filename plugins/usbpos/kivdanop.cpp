// kivdanop: the USB VFD display's physical-device class and its virtual device.
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/usbpos/DisplayVdev.h"
#include "plugins/usbpos/UsbClasses.h"
#include "plugins/usbpos/UsbDisplay.h"

namespace usbplug {
namespace {

PDEV* MakeDisplay(const DeviceID& id) {
    return new (std::nothrow) UsbDisplay(id);
}

VDEV* MakeDisplayVdev(const DeviceID& id, int handle) {
    return new (std::nothrow) DisplayVdev(id, handle);
}

const ObjectSupport registerDisplay(kDisplayClass, &MakeDisplay);
const ObjectSupport registerDisplayVdev(kDisplayVdevClass, &MakeDisplayVdev);

}  // namespace
}  // namespace usbplug
