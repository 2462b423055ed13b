/*
 * Lets tests drive the cash drawer service object directly. Open takes the ProgID from the device
 * name's OPOS registry key, creates the object and calls OpenService, passing this client's own
 * IDispatch, built from a dispatch map whose SOStatusUpdate member records each status. Every
 * other call goes through invoke, which resolves a member name to its DISPID and calls it as a
 * method. Status updates arrive on the service object's thread, so updates_ is shared under lock_
 * and heard_ is signalled after each one.
 */
#include "opos/cashdrawer/tests/ServiceObjectClient.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/PumpingWait.h"
#include "platform/registry/Registry.h"

namespace opos::test {

using namespace plat;

ServiceObjectClient::ServiceObjectClient() : events_(IID_NULL, "_DCashDrawer") {
    createEvent(nullptr, false, false, heard_);
    // DISPID 59 takes one long argument; slots[0] holds that Status.
    events_.method(59, "SOStatusUpdate", {{"Status", VT_I4}}, [this](VARIANT* slots) {
        {
            std::lock_guard guard(lock_);
            updates_.push_back(slots[0].lVal);
        }
        setEvent(heard_);
        return S_OK;
    });
    // self_ has to exist before OpenService, which hands it to the service object.
    createComObject<DispatchMapObject>(nullptr, IDispatch::kIid, self_.putVoid(), &events_);
}

// The service object is dropped before self_, the sink it was given, and heard_ is closed last.
ServiceObjectClient::~ServiceObjectClient() {
    so_.reset();
    self_.reset();
    closeHandle(heard_);
}

int32_t ServiceObjectClient::Open(const std::string& deviceName, const std::string& deviceClass) {
    Handle key = 0;
    std::string progId;
    // The ProgID is the default value of the device's key; when the key cannot be opened, progId
    // stays empty.
    if (regOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\OLEforRetail\\ServiceOPOS\\CashDrawer\\" + deviceName,
                   key) == 0) {
        regQueryString(key, "", progId);
        regCloseKey(key);
    }
    CLSID clsid;
    // A failed ProgID lookup and a failed creation both give 104, so the result cannot tell them
    // apart.
    if (FAILED(clsidFromProgId(progId, clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, so_.putVoid())))
        return 104;
    return OpenService(deviceClass, deviceName);
}

int32_t ServiceObjectClient::OpenService(const std::string& deviceClass, const std::string& deviceName) {
    VARIANT args[3] = {};
    args[0].vt = VT_BSTR;
    args[0].bstrVal = bstrFromAnsi(deviceClass);
    args[1].vt = VT_BSTR;
    args[1].bstrVal = bstrFromAnsi(deviceName);
    args[2].vt = VT_DISPATCH;
    args[2].pdispVal = self_.get();  // passed without a reference, as a control does
    Variant result;
    const HRESULT hr = invoke("OpenService", args, 3, &result);
    // The BSTRs are freed whether or not the call succeeded.
    SysFreeString(args[0].bstrVal);
    SysFreeString(args[1].bstrVal);
    if (FAILED(hr)) return 111;
    return result.lVal;
}

void ServiceObjectClient::ReleaseServiceObject() {
    so_.reset();
}

HRESULT ServiceObjectClient::invoke(std::string_view member, VARIANT* args, uint32_t count, VARIANT* result) {
    DISPID id = DISPID_UNKNOWN;
    // The name is looked up again on every call; a failed lookup's HRESULT is returned unchanged.
    HRESULT hr = dispatchIdOf(so_.get(), member, id);
    if (FAILED(hr)) return hr;
    return dispatchCall(so_.get(), id, DISPATCH_METHOD, args, count, result);
}

HRESULT ServiceObjectClient::CallHr(std::string_view member, std::vector<int32_t> args, int32_t& out) {
    std::vector<VARIANT> v(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        v[i].vt = VT_I4;
        v[i].lVal = args[i];
    }
    Variant result;
    const HRESULT hr = invoke(member, v.data(), static_cast<uint32_t>(v.size()), &result);
    // A result that is not a long reads as 0, and hr is still returned so a caller can tell a
    // failure from a 0 result.
    out = result.vt == VT_I4 ? result.lVal : 0;
    return hr;
}

int32_t ServiceObjectClient::Call(std::string_view member, std::vector<int32_t> args) {
    int32_t result = 0;
    // Any failing HRESULT, from the lookup or from the call, gives 111.
    return FAILED(CallHr(member, std::move(args), result)) ? 111 : result;
}

int32_t ServiceObjectClient::GetNumber(int32_t index) {
    return Call("GetPropertyNumber", {index});
}

HRESULT ServiceObjectClient::SetNumber(int32_t index, int32_t value) {
    int32_t ignored = 0;
    // Only the HRESULT is kept; SetPropertyNumber's own long result is dropped.
    return CallHr("SetPropertyNumber", {index, value}, ignored);
}

std::string ServiceObjectClient::GetString(int32_t index) {
    VARIANT arg{};
    arg.vt = VT_I4;
    arg.lVal = index;
    Variant result;
    // A failed call or a result that is not a BSTR gives an empty string.
    if (FAILED(invoke("GetPropertyString", &arg, 1, &result)) || result.vt != VT_BSTR) return {};
    return bstrToAnsi(result.bstrVal);
}

std::vector<int32_t> ServiceObjectClient::StatusUpdates() {
    std::lock_guard guard(lock_);
    // A copy is returned, so the caller can read it while updates keep arriving.
    return updates_;
}

bool ServiceObjectClient::WaitForStatusUpdates(size_t n, uint32_t timeoutMs) {
    for (;;) {
        // The count is checked before each wait, so updates that came before the call, or several
        // behind one signal, are not waited for again; the timeout restarts with each wake.
        if (StatusUpdates().size() >= n) return true;
        if (waitPumping(heard_, timeoutMs) != WAIT_OBJECT_0) return false;
    }
}

}  // namespace opos::test
