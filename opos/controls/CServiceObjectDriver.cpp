#include "opos/controls/CServiceObjectDriver.h"

#include "platform/com/Variant.h"

namespace opos {

using namespace plat;

bool CServiceObjectDriver::Bind(IDispatch* so) {
    std::vector<DISPID> ids;
    for (std::string_view name : names_) {
        BSTR wide = bstrFromAnsi(name);
        const OLECHAR* names[] = {wide};
        DISPID id = DISPID_UNKNOWN;
        const HRESULT hr = so->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id);
        SysFreeString(wide);
        if (FAILED(hr)) return false;
        ids.push_back(id);
    }
    ids_ = fixedIds_.empty() ? std::move(ids) : fixedIds_;
    so_ = so;
    return true;
}

HRESULT CServiceObjectDriver::Call(size_t member, VARIANT* args, uint32_t count, VARIANT* result) {
    if (!so_ || member >= ids_.size()) return E_UNEXPECTED;
    return dispatchCall(so_.get(), ids_[member], DISPATCH_METHOD, args, count, result);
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
    if (FAILED(Call(kGetPropertyString, &v, 1, &out)) || out.vt != VT_BSTR) return false;
    value = bstrToAnsi(out.bstrVal);
    return true;
}

}  // namespace opos
