// lndctl13 as an in-process server: the LineDisplay control's class factory and its registration (the
// type library first, then the control class; each failure has its own result).
#include "opos/controls/CLineDisplayCtrl.h"
#include "opos/controls/ControlRegistration.h"
#include "platform/com/ClassFactory.h"

using namespace plat;

namespace {

// Server locks, shared with the factory; DllCanUnloadNow reads them.
std::atomic<int> serverLocks{0};
ClassFactory<opos::CLineDisplayCtrl> factory(serverLocks);

const opos::ControlRegistration kRegistration{
    .progId = "OPOS.LineDisplay",
    .typeName = "ZUN OPOS Ver 1.4 LineDisplay Control",
    .libraryHelp = "ZUN OPOS Ver 1.4 LineDisplay Control module",
    .clsid = opos::CLSID_LineDisplay,
    .libid = opos::LIBID_LINEDISPLAYLib,
};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid,
                                                                 void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only the LineDisplay class is served; any other CLSID is refused before the factory is
    // asked.
    if (clsid != opos::CLSID_LineDisplay) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, out);
}
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    // The module may unload only when no LineDisplay control is alive and no server lock is held.
    return opos::CLineDisplayCtrl::liveInstances() == 0 && serverLocks == 0 ? S_OK : S_FALSE;
}
__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    // DllRegisterServer's own address lies inside this module, so its path is the one registered.
    return opos::registerControl(kRegistration, reinterpret_cast<const void*>(&DllRegisterServer), true);
}
__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    // Same registration data and module address, with `registering` false to remove the entries.
    return opos::registerControl(kRegistration, reinterpret_cast<const void*>(&DllRegisterServer), false);
}
}
