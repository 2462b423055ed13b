// kivk50: the POS keyboard's class, the identification class of its addresses. The device table names
// kivkbd beside it for the keyboard's virtual devices.
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/sio/SioClasses.h"
#include "plugins/sio/SioKeyboard.h"

namespace sioplug {
namespace {

PDEV* MakeKeyboard(const DeviceID& id) {
    return new (std::nothrow) SioKeyboard(id);
}

const ObjectSupport registerKeyboard(kKeyboardClass, &MakeKeyboard, kKeyboardAddresses);

}  // namespace
}  // namespace sioplug
