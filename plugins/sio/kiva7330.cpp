// kiva7330: the adapter class of the SIO card ids 0xFFE2, 0x0003 and 0x0004, registered while the
// library loads.
#include <new>

#include "core/resources/ObjectSupport.h"
#include "plugins/sio/SioCardAdapter.h"
#include "plugins/sio/SioClasses.h"

namespace sioplug {
namespace {

ADAPTER* MakeCardAdapter(int slot, unsigned short adapterKey) {
    return new (std::nothrow) SioCardAdapter(slot, adapterKey);
}

const ObjectSupport registerCardAdapter(kCardAdapterClass, &MakeCardAdapter);

}  // namespace
}  // namespace sioplug
