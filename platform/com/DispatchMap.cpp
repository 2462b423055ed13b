/*
 * Builds an interface description at run time from callbacks, then hands name lookup and
 * invocation to the shared type-info routines. method and property append FuncInfo entries whose
 * call wraps a Body and ignores the object pointer, which is why invoke can pass a null object.
 * Each builder returns the map, so calls chain, and a map should be complete before any lookup or
 * invoke.
 */
#include "platform/com/DispatchMap.h"

namespace plat {

DispatchMap::DispatchMap(const IID& iid, std::string_view name) : info_{iid, name, {}, false, {}} {}

DispatchMap& DispatchMap::method(DISPID id, std::string_view name, std::vector<ParamInfo> params, Body body) {
    info_.funcs.push_back(FuncInfo{
        id, name, DISPATCH_METHOD, std::move(params), {}, [body = std::move(body)](void*, VARIANT* slots) {
            return body(slots);
        }});
    return *this;
}

DispatchMap& DispatchMap::property(DISPID id, std::string_view name, VARTYPE vt, Body get, Body put) {
    info_.funcs.push_back(FuncInfo{
        id,
        name,
        DISPATCH_PROPERTYGET,
        {ParamInfo{"value", static_cast<VARTYPE>(vt | VT_BYREF), PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}},
        {},
        [get = std::move(get)](void*, VARIANT* slots) { return get(slots); }});
    // Without put only the get entry exists, so a put finds no DISPATCH_PROPERTYPUT entry and
    // fails with DISP_E_MEMBERNOTFOUND; both entries share one DISPID and find tells them apart by
    // invoke kind.
    if (put)
        info_.funcs.push_back(FuncInfo{id,
                                       name,
                                       DISPATCH_PROPERTYPUT,
                                       {ParamInfo{"value", vt}},
                                       {},
                                       [put = std::move(put)](void*, VARIANT* slots) { return put(slots); }});
    return *this;
}

HRESULT DispatchMap::getIDsOfNames(const OLECHAR* const* names, uint32_t count, DISPID* ids) const {
    return getIDsOfNamesFromTypeInfo(info_, names, count, ids);
}

HRESULT DispatchMap::invoke(DISPID id, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO* exception, uint32_t* argError) const {
    // A null object is enough here because the entries built by method and property never use it.
    return invokeFromTypeInfo(info_, nullptr, id, flags, params, result, exception, argError);
}

}  // namespace plat
