// kivhidscan, loaded under the name the device table gives it (kivsnoem): the HID scanner's physical
// device class 34900, serving the addresses 0x4A and 0x4B ("JK"), and its virtual device class 35000.
#include <array>
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/scanner/USCNOEMP.h"
#include "plugins/scanner/USCNOEMV.h"

namespace {

constexpr std::array<uint8_t, 2> kAddresses{'J', 'K'};

PDEV* NewUSCNOEMP(const DeviceID& id) {
    return new (std::nothrow) USCNOEMP(id);
}

VDEV* NewUSCNOEMV(const DeviceID& id, int handle) {
    return new (std::nothrow) USCNOEMV(id, handle);
}

const ObjectSupport RegisterUSCNOEMP(USCNOEMP::kClassId, &NewUSCNOEMP, kAddresses);
const ObjectSupport RegisterUSCNOEMV(USCNOEMV::kClassId, &NewUSCNOEMV);

}  // namespace
