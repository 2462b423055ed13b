/*
 * Wraps one late-bound OPOS control. Load creates it from a ProgID, lets it initialise as new when
 * it offers IPersistStreamInit, attaches it and resolves the ten member names, and marks it loaded
 * only after all of that succeeds. Every call then goes through invoke, which refuses while
 * nothing is loaded. resultOf turns a method's answer into an OPOS code, while numberOf and
 * stringOf read properties. A failure gives 111 for methods, 0 for numbers and an empty string for
 * texts.
 */
#include "opos/kivotst/CCommonObject.h"

#include <iterator>
#include <vector>

#include "opos/controls/ControlInterfaces.h"
#include "opos/kivotst/FillText.h"
#include "opos/kivotst/KivotstStrings.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Variant.h"

namespace kivotst {

using namespace plat;

namespace {

constexpr int32_t kFailure = 111;  // OPOS_E_FAILURE

// In the order of CCommonObject::Member.
constexpr std::string_view kMemberNames[] = {"Open",
                                             "Claim",
                                             "DeviceEnabled",
                                             "Close",
                                             "CheckHealth",
                                             "CheckHealthText",
                                             "ControlObjectVersion",
                                             "ControlObjectDescription",
                                             "ServiceObjectVersion",
                                             "ServiceObjectDescription"};

}  // namespace

// The names are handed over in Member order, so each enum value indexes its own DISPID; the
// assertion keeps both lists the same length.
CCommonObject::CCommonObject()
    : control_(std::vector<std::string_view>(std::begin(kMemberNames), std::end(kMemberNames)),
               LOCALE_SYSTEM_DEFAULT) {
    static_assert(std::size(kMemberNames) == kMemberCount);
}

bool CCommonObject::Load(std::string_view progId) {
    // Dropping any earlier control first means a failed load leaves nothing loaded.
    Release();
    CLSID clsid;
    if (FAILED(clsidFromProgId(progId, clsid))) return false;
    ComPtr<IDispatch> created;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::kIid, created.putVoid())))
        return false;
    ComPtr<opos::IPersistStreamInit> persist;
    if (SUCCEEDED(created->QueryInterface(opos::IPersistStreamInit::kIid, persist.putVoid()))) {
        const HRESULT hr = persist->InitNew();
        persist.reset();
        if (FAILED(hr)) return false;
    }
    control_.Attach(created.get());
    // If any of the ten names cannot be resolved, the control is released again, so loaded_ stays
    // false and every later call fails.
    if (FAILED(control_.ResolveAll())) {
        Release();
        return false;
    }
    loaded_ = true;
    return true;
}

void CCommonObject::Release() {
    control_.Reset();
    loaded_ = false;
}

HRESULT CCommonObject::invoke(Member member, uint16_t flags, VARIANT* argsFirstToLast, uint32_t count,
                              VARIANT* result) {
    if (!loaded_) return E_FAIL;
    EXCEPINFO exception;
    uint32_t argError = 0;
    const HRESULT hr = control_.Invoke(member, flags, argsFirstToLast, count, result, &exception, &argError);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    return hr;
}

int32_t CCommonObject::resultOf(Member member, VARIANT* args, uint32_t count) {
    Variant result;
    if (FAILED(invoke(member, DISPATCH_METHOD, args, count, &result))) return kFailure;
    Variant number;
    // The answer is coerced to a 32-bit integer, so a short or a numeric string still gives its
    // code; an answer that cannot be converted counts as failure.
    if (FAILED(VariantChangeType(&number, &result, 0, VT_I4))) return kFailure;
    return number.lVal;
}

int32_t CCommonObject::numberOf(Member member) {
    Variant result;
    Variant number;
    if (FAILED(invoke(member, DISPATCH_PROPERTYGET, nullptr, 0, &result)) ||
        FAILED(VariantChangeType(&number, &result, 0, VT_I4))) {
        return 0;
    }
    return number.lVal;
}

std::string CCommonObject::stringOf(Member member) {
    Variant result;
    // Only a BSTR answer is taken; any other type gives an empty text.
    if (FAILED(invoke(member, DISPATCH_PROPERTYGET, nullptr, 0, &result)) || result.vt != VT_BSTR) return {};
    return bstrToAnsi(result.bstrVal);
}

int32_t CCommonObject::Open(std::string_view deviceName) {
    // Open checks loaded_ itself so no BSTR is made for an unloaded control; the other calls rely
    // on invoke's check.
    if (!loaded_) return kFailure;
    VARIANT arg;
    arg.vt = VT_BSTR;
    arg.bstrVal = bstrFromAnsi(deviceName);
    const int32_t result = resultOf(kOpen, &arg, 1);
    SysFreeString(arg.bstrVal);
    return result;
}

int32_t CCommonObject::Claim(int32_t timeoutMs) {
    VARIANT arg;
    arg.vt = VT_I4;
    arg.lVal = timeoutMs;
    return resultOf(kClaim, &arg, 1);
}

HRESULT CCommonObject::Enable(bool enable) {
    VARIANT arg;
    arg.vt = VT_BOOL;
    arg.boolVal = enable ? VARIANT_TRUE : VARIANT_FALSE;
    return invoke(kDeviceEnabled, DISPATCH_PROPERTYPUT, &arg, 1, nullptr);
}

int32_t CCommonObject::CheckHealth(int32_t level) {
    VARIANT arg;
    arg.vt = VT_I4;
    arg.lVal = level;
    return resultOf(kCheckHealth, &arg, 1);
}

int32_t CCommonObject::Close() {
    return resultOf(kClose, nullptr, 0);
}

std::string CCommonObject::CheckHealthText() {
    return stringOf(kCheckHealthText);
}

std::string CCommonObject::VersionText(int32_t v) {
    // The number packs major, minor and build as decimal groups: 1014002 gives 1, 14 and 2.
    return fillText(kVersionFormat, {int64_t{v / 1000000}, int64_t{(v % 1000000) / 1000}, int64_t{v % 1000}});
}

std::string CCommonObject::ControlVersion() {
    // An unreadable version reads as 0 and so shows as version 0.0 build 0.
    return VersionText(numberOf(kControlObjectVersion));
}

std::string CCommonObject::ServiceVersion() {
    return VersionText(numberOf(kServiceObjectVersion));
}

std::string CCommonObject::ControlDescription() {
    return stringOf(kControlObjectDescription);
}

std::string CCommonObject::ServiceDescription() {
    return stringOf(kServiceObjectDescription);
}

}  // namespace kivotst
