// kivp30m4: the Model 7C printer's class, the identification class of its address, and its virtual
// device.
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/sio/SioClasses.h"
#include "plugins/sio/SioPrinter.h"
#include "plugins/sio/SioPrinterVdev.h"

namespace sioplug {
namespace {

PDEV* MakeModel7C(const DeviceID& id) {
    return new (std::nothrow) SioPrinter<Oracle>(id, kModel7CVdevClass, false);
}

VDEV* MakeModel7CVdev(const DeviceID& id, int handle) {
    return new (std::nothrow) SioPrinterVdev(id, handle);
}

const ObjectSupport registerModel7C(kModel7CClass, &MakeModel7C, kModel7CAddresses);
const ObjectSupport registerModel7CVdev(kModel7CVdevClass, &MakeModel7CVdev);

}  // namespace
}  // namespace sioplug
