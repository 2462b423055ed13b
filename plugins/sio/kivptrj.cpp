// kivptrj: the receipt/journal printer 7368's identification class, the printer class it names and its
// virtual device.
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/sio/SioClasses.h"
#include "plugins/sio/SioIdentifier.h"
#include "plugins/sio/SioPrinter.h"
#include "plugins/sio/SioPrinterVdev.h"

namespace sioplug {
namespace {

PDEV* MakeRjIdentifier(const DeviceID& id) {
    // The same scheme as the 7352, with its own name: the identification object looks for the
    // printer type and names kRjPrinterClass to take its place.
    return new (std::nothrow) SioIdentifier(id, "SIORJID", siodev::kTypePrinter, kRjPrinterClass);
}

PDEV* MakeRjPrinter(const DeviceID& id) {
    return new (std::nothrow) SioPrinter<SIODEVICE>(id, kRjPrinterVdevClass, true);
}

VDEV* MakeRjPrinterVdev(const DeviceID& id, int handle) {
    return new (std::nothrow) SioPrinterVdev(id, handle);
}

const ObjectSupport registerRjIdentifier(kRjPrinterIdentifyClass, &MakeRjIdentifier, kRjPrinterAddresses);
// The identifier and the printer are registered at the same kRjPrinterAddresses, and the printer
// class takes over the address once the device is identified.
const ObjectSupport registerRjPrinter(kRjPrinterClass, &MakeRjPrinter, kRjPrinterAddresses);
const ObjectSupport registerRjPrinterVdev(kRjPrinterVdevClass, &MakeRjPrinterVdev);

}  // namespace
}  // namespace sioplug
