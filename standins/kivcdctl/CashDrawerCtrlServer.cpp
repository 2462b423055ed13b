// kivcdctl as an in-process server: the CashDrawer control stand-in's class factory and its registration (the
// type library first, then the control class; each failure has its own result).
#include "opos/controls/ControlRegistration.h"
#include "platform/com/ClassFactory.h"
#include "standins/kivcdctl/CCashDrawerCtrl.h"

using namespace plat;

namespace {

// This lock count is shared with the factory. DllCanUnloadNow reports the module unloadable only
// while it is zero and no control is alive.
std::atomic<int> serverLocks{0};
ClassFactory<opos::CCashDrawerCtrl> factory(serverLocks);

const opos::ControlRegistration kRegistration{
    .progId = "OPOS.CashDrawer",
    .typeName = "Vesk OPOS CashDrawer Control stand-in",
    .libraryHelp = "Vesk OPOS CashDrawer Control stand-in module",
    .clsid = opos::CLSID_CashDrawerStandIn,
    .libid = opos::LIBID_CASHDRAWERLib,
};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid,
                                                                 void** out) {
    // *out is cleared before any refusal, so a caller never sees a stale pointer on failure.
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only the cash drawer class is served; any other CLSID gets CLASS_E_CLASSNOTAVAILABLE with
    // *out null.
    if (clsid != opos::CLSID_CashDrawerStandIn) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, out);
}
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return opos::CCashDrawerCtrl::liveInstances() == 0 && serverLocks == 0 ? S_OK : S_FALSE;
}
__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    // The address passed is one inside this module. The flag chooses registering (true) or
    // unregistering (false); both exports share the same registration data.
    return opos::registerControl(kRegistration, reinterpret_cast<const void*>(&DllRegisterServer), true);
}
__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return opos::registerControl(kRegistration, reinterpret_cast<const void*>(&DllRegisterServer), false);
}
}
