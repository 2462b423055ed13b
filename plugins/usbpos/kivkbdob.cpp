// kivkbdob: the USB POS keyboard's virtual-device class. Keys reach the application through the base
// class's client messages (the keyboard PDEV posts them to the device that holds it acquired).
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/usbpos/UsbClasses.h"

namespace usbplug {
namespace {

VDEV* MakeKeyboardVdev(const DeviceID& id, int handle) {
    return new (std::nothrow) VDEV(id, handle, "USBKVDEV");
}

const ObjectSupport registerKeyboardVdev(kKeyboardVdevClass, &MakeKeyboardVdev);

}  // namespace
}  // namespace usbplug
