// kivkbd: the SIO keyboard's virtual-device class. Keys reach the application through the base
// class's client messages (the keyboard posts them to the device that holds it acquired), so the class
// adds nothing to VDEV but its own name.
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/sio/SioClasses.h"

namespace sioplug {
namespace {

VDEV* MakeKeyboardVdev(const DeviceID& id, int handle) {
    return new (std::nothrow) VDEV(id, handle, "SKBDVDEV");
}

const ObjectSupport registerKeyboardVdev(kKeyboardVdevClass, &MakeKeyboardVdev);

}  // namespace
}  // namespace sioplug
