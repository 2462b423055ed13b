// kivocd14 as an in-process server: its class factory, whether it may be unloaded, and its
// registration under HKEY_CLASSES_ROOT (the class, its ProgIDs and the type library).
#include "opos/cashdrawer/CZUNCashDrawer.h"
#include "opos/cashdrawer/ICashDrawer.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/RegistrationScript.h"
#include "platform/registry/Registry.h"

using namespace plat;

namespace {

// The lock count the class factory is handed. `DllCanUnloadNow` also reads it, so the library
// stays loaded while any lock is held.
std::atomic<int> serverLocks{0};
ClassFactory<opos::CZUNCashDrawer> factory(serverLocks);

// The library's string table: the project name.
constexpr std::string_view kProjectName = "OlmiraCashDrawer";

// The registration script. `%NAME%` markers are filled from the symbols in `applyRegistry`.
// `NoRemove` keeps the shared `CLSID`, `TypeLib` and `Interface` roots when unregistering.
// `ForceRemove` deletes this server's own keys with all their subkeys. The Apartment threading
// model matches the object running its methods on the control's thread.
constexpr std::string_view kRegistry = R"(
HKCR
{
    KIVOPOS.OCASHDRW.SO.1 = s 'ZUN Trellan 820 Cash Drawer OPOS Service Object'
    {
        CLSID = s '%CLSID%'
    }
    KIVOPOS.OCASHDRW.SO = s 'ZUN Trellan 820 Cash Drawer OPOS Service Object'
    {
        CLSID = s '%CLSID%'
        CurVer = s 'KIVOPOS.OCASHDRW.SO.1'
    }
    NoRemove CLSID
    {
        ForceRemove %CLSID% = s 'ZUN Trellan 820 Cash Drawer OPOS Service Object'
        {
            ProgID = s 'KIVOPOS.OCASHDRW.SO.1'
            VersionIndependentProgID = s 'KIVOPOS.OCASHDRW.SO'
            ForceRemove 'Programmable'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            'TypeLib' = s '%LIBID%'
        }
    }
    NoRemove TypeLib
    {
        ForceRemove %LIBID%
        {
            '1.0' = s '%LIBHELP%'
            {
                '0'
                {
                    'linux' = s '%MODULE%'
                }
                HELPDIR = s ''
            }
        }
    }
    NoRemove Interface
    {
        ForceRemove %IID% = s 'ICashDrawer'
        {
            TypeLib = s '%LIBID%'
            {
                val Version = s '1.0'
            }
        }
    }
}
)";

// One function serves both registration and unregistration. `MODULE` is the path of the file that
// contains `applyRegistry` itself, found from this function's address. The registration therefore
// points at whichever library file this code was loaded from.
HRESULT applyRegistry(bool registering) {
    const RegistrationSymbols symbols{
        {"MODULE", modulePath(reinterpret_cast<const void*>(&applyRegistry))},
        {"CLSID", guidToString(opos::CLSID_CashDrawer)},
        {"LIBID", guidToString(opos::LIBID_OLMIRACASHDRAWERLib)},
        {"IID", guidToString(opos::ICashDrawer::kIid)},
        {"LIBHELP", std::string(kProjectName) + " 1.0 Type Library"},
    };
    return applyRegistrationScript(HKEY_CLASSES_ROOT, kRegistry, symbols, registering);
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid,
                                                                 void** out) {
    // A null output pointer is rejected before anything else. After that, `*out` is cleared so
    // every failure path leaves it null.
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only the cash drawer class is served; any other CLSID is refused without touching the
    // factory.
    if (clsid != opos::CLSID_CashDrawer) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, out);
}
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    // Returns `S_OK` only when no instance is alive and no server lock is held; otherwise
    // `S_FALSE` keeps the library loaded.
    return opos::CZUNCashDrawer::liveInstances() == 0 && serverLocks == 0 ? S_OK : S_FALSE;
}
__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return applyRegistry(true);
}
__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    // Runs the same script with `registering` false, removing what `DllRegisterServer` added.
    return applyRegistry(false);
}
}
