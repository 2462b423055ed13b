// kivkbswp: the keyboard administration device's class.
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/usbpos/KbdAdmin.h"
#include "plugins/usbpos/UsbClasses.h"

namespace usbplug {
namespace {

PDEV* MakeKbdAdmin(const DeviceID& id) {
    return new (std::nothrow) KbdAdmin(id);
}

const ObjectSupport registerKbdAdmin(kKbdAdminClass, &MakeKbdAdmin);

}  // namespace
}  // namespace usbplug
