// kivkob50: the USB 50-key POS keyboard's physical-device class. The device table names kivkbdob
// beside it for its virtual devices.
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/usbpos/UsbClasses.h"
#include "plugins/usbpos/UsbKeyboard.h"

namespace usbplug {
namespace {

PDEV* MakeKeyboard(const DeviceID& id) {
    return new (std::nothrow) UsbKeyboard(id);
}

const ObjectSupport registerKeyboard(kKeyboardClass, &MakeKeyboard);

}  // namespace
}  // namespace usbplug
