// A property get through the LineDisplay control (ServiceObjectVersion, forwarded to the service
// object's GetPropertyNumber), per call, as an application makes it through the control's IDispatch;
// beside it the floor, the same GetPropertyNumber invoked on the service object directly, which is the
// call the control makes inside.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "opos/controls/CLineDisplayCtrl.h"
#include "opos/controls/tests/FakeServiceObject.h"
#include "platform/com/ClassRegistry.h"
#include "platform/process/Library.h"
#include "platform/registry/Registry.h"

namespace {

using namespace plat;

void setString(Handle root, const std::string& key, std::string_view name, std::string_view value) {
    Handle k = 0;
    if (regCreateKey(root, key, k) != 0) return;
    regSetString(k, name, value);
    regCloseKey(k);
}

// One open LineDisplay control over the fake service object, in a registry of its own.
struct Rig {
    Rig() {
        const std::string store = "/tmp/vesk-control-bench-" + std::to_string(::getpid()) + ".dat";
        regSetStorePath(store);
        setenv("VESK_REGISTRY", store.c_str(), 1);
        const std::string fake = std::filesystem::canonical(VESK_FAKE_SO_LIBRARY).string();
        setString(HKEY_CLASSES_ROOT, "Fake.Device.SO\\CLSID", "", guidToString(opos::test::kFakeClsid));
        setString(HKEY_CLASSES_ROOT, "CLSID\\" + guidToString(opos::test::kFakeClsid) + "\\InprocServer32",
                  "", fake);
        setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\LD1", "",
                  "Fake.Device.SO");
        Handle library = 0;
        if (loadLibrary(std::filesystem::canonical(VESK_LINEDISPLAY_LIBRARY), library) != 0) return;
        auto entry = reinterpret_cast<DllGetClassObjectFn>(getProcAddress(library, "DllGetClassObject"));
        ComPtr<IClassFactory> factory;
        if (!entry || FAILED(entry(opos::CLSID_LineDisplay, IClassFactory::kIid, factory.putVoid())) ||
            FAILED(factory->CreateInstance(nullptr, IDispatch::kIid, control.putVoid())))
            return;
        VARIANT name{};
        name.vt = VT_BSTR;
        name.bstrVal = bstrFromAnsi("LD1");
        Variant rc;
        DISPID open = 0;
        dispatchIdOf(control.get(), "Open", open);
        dispatchCall(control.get(), open, DISPATCH_METHOD, &name, 1, &rc);
        SysFreeString(name.bstrVal);
        Handle fakeLibrary = 0;
        loadLibrary(fake, fakeLibrary);
        auto hub = reinterpret_cast<opos::test::FakeServiceObjectFn>(
            getProcAddress(fakeLibrary, "fakeServiceObject"));
        if (rc.lVal != 0 || !hub) control.reset();
        CoCreateInstance(opos::test::kFakeClsid, nullptr, CLSCTX_ALL, IDispatch::kIid, floor.putVoid());
        std::filesystem::remove(store);
    }
    ComPtr<IDispatch> control;
    ComPtr<IDispatch> floor;  // a second service object of the same library
};

Rig& rig() {
    static Rig r;
    return r;
}

void BM_ControlPropertyGet(benchmark::State& state) {
    IDispatch* control = rig().control.get();
    if (!control) return state.SkipWithError("no open control");
    DISPID id = 0;
    dispatchIdOf(control, "ServiceObjectVersion", id);
    for (auto _ : state) {
        Variant result;
        if (FAILED(dispatchCall(control, id, DISPATCH_PROPERTYGET, nullptr, 0, &result)))
            state.SkipWithError("get failed");
        benchmark::DoNotOptimize(result.lVal);
    }
}
BENCHMARK(BM_ControlPropertyGet);

// The floor: what the control calls inside, on a service object made the same way.
void BM_ServiceObjectGetPropertyNumber(benchmark::State& state) {
    IDispatch* so = rig().floor.get();
    if (!so) return state.SkipWithError("no service object");
    DISPID id = 0;
    dispatchIdOf(so, "GetPropertyNumber", id);
    for (auto _ : state) {
        VARIANT arg{};
        arg.vt = VT_I4;
        arg.lVal = 8;
        Variant result;
        if (FAILED(dispatchCall(so, id, DISPATCH_METHOD, &arg, 1, &result)))
            state.SkipWithError("get failed");
        benchmark::DoNotOptimize(result.lVal);
    }
}
BENCHMARK(BM_ServiceObjectGetPropertyNumber);

}  // namespace

BENCHMARK_MAIN();
