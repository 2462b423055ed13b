// kivmsr3: the USB POS keyboard's card reader and its virtual device (which keeps the swipes for its
// client, as the planar reader's does).
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/planar/MsrVdev.h"
#include "plugins/usbpos/UsbCardReader.h"
#include "plugins/usbpos/UsbClasses.h"

namespace usbplug {
namespace {

PDEV* MakeReader(const DeviceID& id) {
    return new (std::nothrow) UsbCardReader(id);
}

VDEV* MakeReaderVdev(const DeviceID& id, int handle) {
    return new (std::nothrow) planar::MsrVdev(id, handle);
}

const ObjectSupport registerReader(kReaderClass, &MakeReader);
const ObjectSupport registerReaderVdev(kReaderVdevClass, &MakeReaderVdev);

}  // namespace
}  // namespace usbplug
