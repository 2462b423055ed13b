// kivp73: the printer's identification class, the printer class it names and its virtual-device class.
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/sio/SioClasses.h"
#include "plugins/sio/SioIdentifier.h"
#include "plugins/sio/SioPrinter.h"
#include "plugins/sio/SioPrinterVdev.h"

namespace sioplug {
namespace {

PDEV* MakePrinterIdentifier(const DeviceID& id) {
    // The identification object at the printer addresses, looking for the printer type; on a match
    // it names kPrinterClass as the class to make in its place.
    return new (std::nothrow) SioIdentifier(id, "SIOPTRID", siodev::kTypePrinter, kPrinterClass);
}

PDEV* MakePrinter(const DeviceID& id) {
    // Made with identified true on the SIODEVICE base: it takes the identity already heard and
    // comes online at its first chance to send.
    return new (std::nothrow) SioPrinter<SIODEVICE>(id, kPrinterVdevClass, true);
}

VDEV* MakePrinterVdev(const DeviceID& id, int handle) {
    return new (std::nothrow) SioPrinterVdev(id, handle);
}

const ObjectSupport registerPrinterIdentifier(kPrinterIdentifyClass, &MakePrinterIdentifier,
                                              kPrinterAddresses);
const ObjectSupport registerPrinter(kPrinterClass, &MakePrinter, kPrinterAddresses);
const ObjectSupport registerPrinterVdev(kPrinterVdevClass, &MakePrinterVdev);

}  // namespace
}  // namespace sioplug
