// kivms2sp: the card reader of the 0x88AB keyboard, physical and virtual device, registered while the
// library loads.
#include <iterator>
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/planar/MsrPdev.h"
#include "plugins/planar/MsrVdev.h"
#include "plugins/planar/PlanarClasses.h"

namespace planar {
namespace {

PDEV* MakeReader(const DeviceID& id) {
    return new (std::nothrow) MsrPdev(id, kMsr2Classes[0].subtype, kMsr2VdevClass);
}

VDEV* MakeReaderVdev(const DeviceID& id, int handle) {
    return new (std::nothrow) MsrVdev(id, handle);
}

static_assert(std::size(kMsr2Classes) == 1);
const ObjectSupport registerReader(kMsr2Classes[0].classId, &MakeReader);
const ObjectSupport registerReaderVdev(kMsr2VdevClass, &MakeReaderVdev);

}  // namespace
}  // namespace planar
