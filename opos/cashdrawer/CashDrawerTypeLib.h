// The service object's type library, OLMIRACASHDRAWERLib: ICashDrawer's members and the CashDrawer
// coclass. The dispatch side of ICashDrawer is served from it.
#pragma once

#include "platform/com/TypeInfo.h"

namespace opos {

const plat::InterfaceInfo& cashDrawerInterfaceInfo();
const plat::TypeLibInfo& cashDrawerTypeLib();

}  // namespace opos
