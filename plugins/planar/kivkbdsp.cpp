// kivkbdsp: the planar keyboard's physical-device classes, registered while the library loads. The
// device table names kivk20an beside it for their virtual devices.
#include <iterator>
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/planar/KeyboardPdev.h"
#include "plugins/planar/PlanarClasses.h"

namespace planar {
namespace {

template <size_t Row>
PDEV* MakeKeyboard(const DeviceID& id) {
    return new (std::nothrow) KeyboardPdev(id, kKeyboardClasses[Row].subtype, kKeyboardVdevClass);
}

static_assert(std::size(kKeyboardClasses) == 5);
const ObjectSupport registerKeyboard0(kKeyboardClasses[0].classId, &MakeKeyboard<0>);
const ObjectSupport registerKeyboard1(kKeyboardClasses[1].classId, &MakeKeyboard<1>);
const ObjectSupport registerKeyboard2(kKeyboardClasses[2].classId, &MakeKeyboard<2>);
const ObjectSupport registerKeyboard3(kKeyboardClasses[3].classId, &MakeKeyboard<3>);
const ObjectSupport registerKeyboard4(kKeyboardClasses[4].classId, &MakeKeyboard<4>);

}  // namespace
}  // namespace planar
