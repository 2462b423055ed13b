// kivtill: the cash drawer's identification class, the drawer class it names and its virtual-device
// class.
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/sio/SioClasses.h"
#include "plugins/sio/SioDrawer.h"
#include "plugins/sio/SioIdentifier.h"
#include "plugins/sio/SioOutputVdev.h"

namespace sioplug {
namespace {

PDEV* MakeDrawerIdentifier(const DeviceID& id) {
    // Looks for the drawer type at the drawer addresses and names kDrawerClass to replace it on a
    // match.
    return new (std::nothrow) SioIdentifier(id, "SIOTILID", siodev::kTypeDrawer, kDrawerClass);
}

PDEV* MakeDrawer(const DeviceID& id) {
    return new (std::nothrow) SioDrawer(id);
}

VDEV* MakeDrawerVdev(const DeviceID& id, int handle) {
    // readsStatus is true, so a read gives the drawer's last reported status byte, and the generic
    // output open serves its writes.
    return new (std::nothrow) SioOutputVdev(id, handle, "SDRWVDEV", true);
}

const ObjectSupport registerDrawerIdentifier(kDrawerIdentifyClass, &MakeDrawerIdentifier, kDrawerAddresses);
const ObjectSupport registerDrawer(kDrawerClass, &MakeDrawer, kDrawerAddresses);
const ObjectSupport registerDrawerVdev(kDrawerVdevClass, &MakeDrawerVdev);

}  // namespace
}  // namespace sioplug
