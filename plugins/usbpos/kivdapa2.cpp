// kivdapa2: the character/graphic (APA) display's physical-device class and its virtual device.
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/usbpos/ApaDisplayVdev.h"
#include "plugins/usbpos/UsbApaDisplay.h"
#include "plugins/usbpos/UsbClasses.h"

namespace usbplug {
namespace {

PDEV* MakeApaDisplay(const DeviceID& id) {
    return new (std::nothrow) UsbApaDisplay(id);
}

VDEV* MakeApaDisplayVdev(const DeviceID& id, int handle) {
    return new (std::nothrow) ApaDisplayVdev(id, handle);
}

const ObjectSupport registerApaDisplay(kApaDisplayClass, &MakeApaDisplay);
const ObjectSupport registerApaDisplayVdev(kApaDisplayVdevClass, &MakeApaDisplayVdev);

}  // namespace
}  // namespace usbplug
