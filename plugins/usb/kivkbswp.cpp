// kivkbswp: the keyboard administration device's class.
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/usb/KbdAdmin.h"
#include "plugins/usb/UsbClasses.h"

namespace usbplug {
namespace {

PDEV* MakeKbdAdmin(const DeviceID& id) {
    return new (std::nothrow) KbdAdmin(id);
}

const ObjectSupport registerKbdAdmin(kKbdAdminClass, &MakeKbdAdmin);

}  // namespace
}  // namespace usbplug
