// kivp73: the printer's identification class, the printer class it names and its virtual-device class.
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/sio/SioClasses.h"
#include "plugins/sio/SioIdentifier.h"
#include "plugins/sio/SioOutputVdev.h"
#include "plugins/sio/SioPrinter.h"

namespace sioplug {
namespace {

PDEV* MakePrinterIdentifier(const DeviceID& id) {
    return new (std::nothrow) SioIdentifier(id, "SIOPTRID", siodev::kTypePrinter, kPrinterClass);
}

PDEV* MakePrinter(const DeviceID& id) {
    return new (std::nothrow) SioPrinter(id);
}

VDEV* MakePrinterVdev(const DeviceID& id, int handle) {
    return new (std::nothrow) SioOutputVdev(id, handle, "SPTRVDEV", true);
}

const ObjectSupport registerPrinterIdentifier(kPrinterIdentifyClass, &MakePrinterIdentifier,
                                              kPrinterAddresses);
const ObjectSupport registerPrinter(kPrinterClass, &MakePrinter, kPrinterAddresses);
const ObjectSupport registerPrinterVdev(kPrinterVdevClass, &MakePrinterVdev);

}  // namespace
}  // namespace sioplug
