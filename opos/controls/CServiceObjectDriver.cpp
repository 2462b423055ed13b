/*
 * Holds a service object late-bound and calls its members by table index. Bind resolves every
 * member name before it keeps the object. Call picks the DISPID either from the looked-up names or
 * from the fixed table, and refuses indexes past whichever table is in use. The number and string
 * helpers wrap Call: they pass VT_I4 arguments and convert or check the result.
 */
#include "opos/controls/CServiceObjectDriver.h"

#include "platform/com/Variant.h"

namespace opos {

using namespace plat;

bool CServiceObjectDriver::Bind(IDispatch* so) {
    // A fresh candidate is resolved first, so a failed look-up leaves any object already bound in
    // place.
    LateBoundDispatch candidate(names_, LOCALE_USER_DEFAULT);
    candidate.Attach(so);
    if (FAILED(candidate.ResolveAll())) return false;
    // The driver takes the object only once every name has resolved.
    so_ = std::move(candidate);
    return true;
}

HRESULT CServiceObjectDriver::Call(size_t member, VARIANT* args, uint32_t count, VARIANT* result) {
    // The bound follows the table the call will use. With the tone control's 14 fixed DISPIDs,
    // member 14 answers E_UNEXPECTED without reaching the service object.
    const size_t members = fixedIds_.empty() ? names_.size() : fixedIds_.size();
    if (!so_.attached() || member >= members) return E_UNEXPECTED;
    // A call that waits keeps the application's messages flowing, and a handler run there may close the
    // control, which lets the service object go: the call holds it until the call has returned.
    const ComPtr<IDispatch> hold(so_.object());
    uint32_t argError = 0;  // asked for; exception information is not
    if (fixedIds_.empty())
        return so_.Invoke(member, DISPATCH_METHOD, args, count, result, nullptr, &argError);
    return so_.InvokeId(fixedIds_[member], DISPATCH_METHOD, args, count, result, nullptr, &argError);
}

bool CServiceObjectDriver::CallLong(size_t member, std::vector<int32_t> args, int32_t& result) {
    std::vector<VARIANT> v(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        v[i].vt = VT_I4;
        v[i].lVal = args[i];
    }
    Variant out;
    if (FAILED(Call(member, v.data(), static_cast<uint32_t>(v.size()), &out))) return false;
    Variant asLong;
    // The result is coerced to a long, so a VT_BOOL or VT_I2 answer still works; a result that
    // cannot be converted gives false even though the call succeeded.
    if (FAILED(VariantChangeType(&asLong, &out, 0, VT_I4))) return false;
    result = asLong.lVal;
    return true;
}

bool CServiceObjectDriver::GetNumber(int32_t index, int32_t& value) {
    return CallLong(kGetPropertyNumber, {index}, value);
}

HRESULT CServiceObjectDriver::SetNumber(int32_t index, int32_t value) {
    VARIANT v[2] = {};
    v[0].vt = VT_I4;
    v[0].lVal = index;
    v[1].vt = VT_I4;
    v[1].lVal = value;
    Variant out;
    return Call(kSetPropertyNumber, v, 2, &out);
}

bool CServiceObjectDriver::GetString(int32_t index, std::string& value) {
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = index;
    Variant out;
    // Only a BSTR answer counts; any other type, even from a successful call, gives false and
    // leaves `value` as it was.
    if (FAILED(Call(kGetPropertyString, &v, 1, &out)) || out.vt != VT_BSTR) return false;
    value = bstrToAnsi(out.bstrVal);
    return true;
}

}  // namespace opos
