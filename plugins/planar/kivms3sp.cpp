// kivms3sp: the card readers of the 0x87AB keyboards and of class 13600, physical and virtual device,
// registered while the library loads.
#include <iterator>
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/planar/MsrPdev.h"
#include "plugins/planar/MsrVdev.h"
#include "plugins/planar/PlanarClasses.h"

namespace planar {
namespace {

template <size_t Row>
PDEV* MakeReader(const DeviceID& id) {
    return new (std::nothrow) MsrPdev(id, kMsr3Classes[Row].subtype, kMsr3VdevClass);
}

VDEV* MakeReaderVdev(const DeviceID& id, int handle) {
    return new (std::nothrow) MsrVdev(id, handle);
}

static_assert(std::size(kMsr3Classes) == 2);
const ObjectSupport registerReader0(kMsr3Classes[0].classId, &MakeReader<0>);
const ObjectSupport registerReader1(kMsr3Classes[1].classId, &MakeReader<1>);
const ObjectSupport registerReaderVdev(kMsr3VdevClass, &MakeReaderVdev);

}  // namespace
}  // namespace planar
