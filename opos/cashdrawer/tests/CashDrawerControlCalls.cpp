/*
 * Makes the CashDrawer control from its ProgID through the class registry and drives it by member
 * name. Each call looks the name up with dispatchIdOf, invokes it with dispatchCall and turns the
 * result into a plain long. The VARIANT helpers build the arguments, and listenToEvents wires a
 * sink over a DispatchMap to the control's events.
 */
#include "opos/cashdrawer/tests/CashDrawerControlCalls.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/DispatchMapObject.h"
#include "standins/kivcdctl/CCashDrawerCtrl.h"

namespace opos::test {

using namespace plat;

ComPtr<IDispatch> makeCashDrawerControl() {
    CLSID clsid{};
    ComPtr<IDispatch> control;
    // Resetting on failure means the caller only ever tests for null, never for a half-made
    // pointer.
    if (FAILED(clsidFromProgId("OPOS.CashDrawer", clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, control.putVoid())))
        control.reset();
    return control;
}

int32_t callControl(IDispatch* control, std::string_view name, uint16_t flags, std::vector<VARIANT> args) {
    DISPID id = DISPID_UNKNOWN;
    Variant result;
    if (FAILED(dispatchIdOf(control, name, id)) ||
        FAILED(dispatchCall(control, id, flags, args.data(), static_cast<uint32_t>(args.size()), &result)))
        return -1;
    // A true VT_BOOL is VARIANT_TRUE (-1); it is mapped to 1 so that booleans compare against 1.
    return result.vt == VT_BOOL ? (result.boolVal ? 1 : 0) : result.lVal;
}

int32_t openControl(IDispatch* control, const std::string& deviceName) {
    VARIANT name{};
    name.vt = VT_BSTR;
    name.bstrVal = bstrFromAnsi(deviceName);
    const int32_t result = callControl(control, "Open", DISPATCH_METHOD, {name});
    // The BSTR belongs to this function and is freed only after the call has returned.
    SysFreeString(name.bstrVal);
    return result;
}

VARIANT longValue(int32_t value) {
    VARIANT a{};
    a.vt = VT_I4;
    a.lVal = value;
    return a;
}

VARIANT boolValue(bool value) {
    VARIANT a{};
    a.vt = VT_BOOL;
    a.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return a;
}

HRESULT listenToEvents(IDispatch* control, DispatchMap& events, ComPtr<IDispatch>& sink, uint32_t& cookie) {
    // The sink hands each incoming event to the handlers in `events`. Only the connection's result
    // is returned.
    createComObject<DispatchMapObject>(nullptr, IDispatch::kIid, sink.putVoid(), &events);
    return connectConnectionPoint(control, DIID__DCashDrawerEvents, sink.get(), cookie);
}

}  // namespace opos::test
