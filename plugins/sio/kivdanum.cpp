// kivdanum: the alphanumeric display's class (the identification class of its addresses) and its
// virtual-device class.
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/sio/SioClasses.h"
#include "plugins/sio/SioDisplay.h"
#include "plugins/sio/SioOutputVdev.h"

namespace sioplug {
namespace {

PDEV* MakeDisplay(const DeviceID& id) {
    return new (std::nothrow) SioDisplay(id);
}

VDEV* MakeDisplayVdev(const DeviceID& id, int handle) {
    return new (std::nothrow) SioOutputVdev(id, handle, "SDSPVDEV", false);
}

const ObjectSupport registerDisplay(kDisplayClass, &MakeDisplay, kDisplayAddresses);
const ObjectSupport registerDisplayVdev(kDisplayVdevClass, &MakeDisplayVdev);

}  // namespace
}  // namespace sioplug
