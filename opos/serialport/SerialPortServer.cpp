// The serial-port component as an in-process server of its own.
#include "opos/serialport/SerialPortFactory.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/RegistrationScript.h"
#include "platform/registry/Registry.h"

using namespace plat;

namespace {

// The lock count handed to the one class factory. DllCanUnloadNow does not consult it, because the
// library is never unloaded.
std::atomic<int> locks{0};
// This is a single static factory. DllGetClassObject answers with interfaces of this object, so
// every client of the class shares it.
ClassFactory<opos::SerialPortFactory> factory(locks);

// The ProgID key names the class, and the CLSID key points InprocServer32 at this library. The
// CLSID text must match kSerialPortClsid. On unregistering, ForceRemove deletes the class's key
// whole, while NoRemove keeps the shared CLSID key.
constexpr std::string_view kScript = R"(
HKCR
{
    KIVOPOS.SerialPort = s 'Vesk serial port'
    {
        CLSID = s '{3E0B6A10-5C2D-4F71-8A43-6D0E219B7011}'
    }
    NoRemove CLSID
    {
        ForceRemove {3E0B6A10-5C2D-4F71-8A43-6D0E219B7011} = s 'Vesk serial port'
        {
            ProgID = s 'KIVOPOS.SerialPort'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
        }
    }
}
)";

// Writes the script's keys when registering is true and removes them when it is false. %MODULE%
// becomes the path of the library that holds apply itself.
HRESULT apply(bool registering) {
    return applyRegistrationScript(HKEY_CLASSES_ROOT, kScript,
                                   {{"MODULE", modulePath(reinterpret_cast<const void*>(&apply))}},
                                   registering);
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid,
                                                                 void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only the serial-port class is served here; any other CLSID leaves *out null.
    if (clsid != opos::kSerialPortClsid) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, out);
}
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return S_FALSE;  // ports may live on any thread; the library stays
}
__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return apply(true);
}
__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return apply(false);
}
}
