// A property get of the cash drawer service object (ServiceObjectVersion through GetPropertyNumber), per
// call, as a control makes it: by name (GetIDsOfNames, then Invoke), by a DISPID looked up once
// (Invoke), and the floor, the same method through the dual interface's vtable.
#include <benchmark/benchmark.h>

#include "opos/cashdrawer/ICashDrawer.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ClassRegistry.h"
#include "platform/process/Library.h"

namespace {

using namespace plat;

// One service object, made through the library's own class factory.
ComPtr<opos::ICashDrawer> serviceObject() {
    static Handle library = 0;
    if (!library && loadLibrary(VESK_CASHDRAWER_LIBRARY, library) != 0) return {};
    auto entry = reinterpret_cast<DllGetClassObjectFn>(getProcAddress(library, "DllGetClassObject"));
    ComPtr<IClassFactory> factory;
    ComPtr<opos::ICashDrawer> so;
    if (!entry || FAILED(entry(opos::CLSID_CashDrawer, IClassFactory::kIid, factory.putVoid())) ||
        FAILED(factory->CreateInstance(nullptr, opos::ICashDrawer::kIid, so.putVoid())))
        return {};
    return so;
}

void getByDispid(IDispatch* so, DISPID id, benchmark::State& state) {
    VARIANT arg{};
    arg.vt = VT_I4;
    arg.lVal = 8;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    Variant result;
    if (FAILED(so->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                          nullptr)) ||
        result.lVal != 1004301)
        state.SkipWithError("GetPropertyNumber failed");
}

void BM_PropertyGetByName(benchmark::State& state) {
    auto so = serviceObject();
    if (!so) return state.SkipWithError("no service object");
    const Bstr name("GetPropertyNumber");
    const OLECHAR* names[] = {name.get()};
    for (auto _ : state) {
        DISPID id = 0;
        so->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id);
        getByDispid(so.get(), id, state);
    }
}
BENCHMARK(BM_PropertyGetByName);

void BM_PropertyGetByDispid(benchmark::State& state) {
    auto so = serviceObject();
    if (!so) return state.SkipWithError("no service object");
    DISPID id = 0;
    dispatchIdOf(so.get(), "GetPropertyNumber", id);
    for (auto _ : state) getByDispid(so.get(), id, state);
}
BENCHMARK(BM_PropertyGetByDispid);

// The floor: the same call through the vtable.
void BM_PropertyGetThroughVtable(benchmark::State& state) {
    auto so = serviceObject();
    if (!so) return state.SkipWithError("no service object");
    for (auto _ : state) {
        int32_t value = 0;
        so->GetPropertyNumber(8, &value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_PropertyGetThroughVtable);

}  // namespace

BENCHMARK_MAIN();
