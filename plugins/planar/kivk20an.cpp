// kivk20an: the planar keyboard's virtual-device class. Keys reach the application through the base
// class's client messages (the keyboard PDEV posts them to the device that holds it acquired), so the
// class adds nothing to VDEV but its own name.
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/planar/PlanarClasses.h"

namespace planar {
namespace {

VDEV* MakeKeyboardVdev(const DeviceID& id, int handle) {
    return new (std::nothrow) VDEV(id, handle, "KBDVDEV");
}

const ObjectSupport registerKeyboardVdev(kKeyboardVdevClass, &MakeKeyboardVdev);

}  // namespace
}  // namespace planar
