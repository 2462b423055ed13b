// An in-process server of the Calculator class, registered by its own script.
#include "platform/com/ClassFactory.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/RegistrationScript.h"
#include "platform/com/tests/Calculator.h"
#include "platform/registry/Registry.h"

using namespace plat;

namespace {

// DllCanUnloadNow reads this counter together with Calculator::live, so the library reports it may
// unload only while both are zero; the factory is built over it.
std::atomic<int> locks{0};
ClassFactory<comtest::Calculator> factory(locks);

// Registering creates both ProgID keys and the class key, with %MODULE% filled in by apply.
// Unregistering removes them but keeps CLSID (NoRemove). Registering again replaces the class key
// whole (ForceRemove), dropping any subkeys added since.
constexpr std::string_view kScript = R"(
HKCR
{
    Vesk.Calculator.1 = s 'Calculator'
    {
        CLSID = s '{6B1D2E02-4A11-4C3B-9E20-112233445567}'
    }
    Vesk.Calculator = s 'Calculator'
    {
        CLSID = s '{6B1D2E02-4A11-4C3B-9E20-112233445567}'
        CurVer = s 'Vesk.Calculator.1'
    }
    NoRemove CLSID
    {
        ForceRemove {6B1D2E02-4A11-4C3B-9E20-112233445567} = s 'Calculator'
        {
            ProgID = s 'Vesk.Calculator.1'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
    }
}
)";

HRESULT apply(bool registering) {
    // modulePath of apply's own address gives the path of the library holding this code, so
    // InprocServer32 names the library this server was loaded from.
    return applyRegistrationScript(HKEY_CLASSES_ROOT, kScript,
                                   {{"MODULE", modulePath(reinterpret_cast<const void*>(&apply))}},
                                   registering);
}

}  // namespace

extern "C" {
HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
    // *out is nulled before the class check, so a caller never keeps a stale pointer on failure;
    // only the calculator's class is served, from the one static factory.
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid != comtest::kCalculatorClsid) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, out);
}
HRESULT DllCanUnloadNow() {
    return comtest::Calculator::live == 0 && locks == 0 ? S_OK : S_FALSE;
}
HRESULT DllRegisterServer() {
    return apply(true);
}
HRESULT DllUnregisterServer() {
    return apply(false);
}
}
