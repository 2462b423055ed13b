/*
 * Looks up names and invokes members late-bound through an InterfaceInfo table, shared by dual
 * interfaces and dispatch maps, and offers helpers for calling any IDispatch. invokeFromTypeInfo
 * finds the entry by id and invoke kind, checks the named and positional argument counts, converts
 * each argument into a slot of its declared type and calls the entry with the object pointer.
 * dispatchInvoke does the caller's side, reversing the arguments into DISPPARAMS order.
 */
#include "platform/com/TypeInfo.h"

#include <algorithm>

namespace plat {

namespace {

char16_t fold(char16_t c) {
    // Only ASCII a to z are folded; every other character must match exactly.
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool sameName(std::string_view ours, std::u16string_view theirs) {
    if (ours.size() != theirs.size()) return false;
    for (size_t i = 0; i < ours.size(); ++i)
        if (fold(static_cast<unsigned char>(ours[i])) != fold(theirs[i])) return false;
    return true;
}

std::u16string_view zeroTerminated(const OLECHAR* name) {
    // A null name becomes an empty view.
    if (!name) return {};
    size_t n = 0;
    while (name[n]) ++n;
    return {name, n};
}

}  // namespace

// The first matching entry wins; flags is a bit mask, so DISPATCH_METHOD | DISPATCH_PROPERTYGET
// matches either kind.
const FuncInfo* InterfaceInfo::find(DISPID id, uint16_t flags) const {
    for (const FuncInfo& f : funcs)
        if (f.id == id && (f.invokeKind & flags)) return &f;
    return nullptr;
}

DISPID InterfaceInfo::idOf(std::u16string_view wanted) const {
    for (const FuncInfo& f : funcs)
        if (sameName(f.name, wanted)) return f.id;
    return DISPID_UNKNOWN;
}

HRESULT getIDsOfNamesFromTypeInfo(const InterfaceInfo& info, const OLECHAR* const* names, uint32_t count,
                                  DISPID* ids) {
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    // The first name is the member; later ones would be its parameters, which nobody asks for here.
    for (uint32_t i = 0; i < count; ++i) {
        // Every slot is written; each name after the first gets DISPID_UNKNOWN, so a count of 2
        // returns DISP_E_UNKNOWNNAME even when the member exists.
        ids[i] = i == 0 ? info.idOf(zeroTerminated(names[0])) : DISPID_UNKNOWN;
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT invokeFromTypeInfo(const InterfaceInfo& info, void* object, DISPID id, uint16_t flags,
                           DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, uint32_t* argError) {
    // DISPPARAMS must be given even for a call without arguments.
    if (!params) return E_INVALIDARG;
    const FuncInfo* func = info.find(id, flags);
    if (!func) return DISP_E_MEMBERNOTFOUND;
    const bool put = func->invokeKind == DISPATCH_PROPERTYPUT;
    // At most one named argument is allowed, and only DISPID_PROPERTYPUT on a put, which is what
    // dispatchInvoke supplies.
    if (params->cNamedArgs > 1 ||
        (params->cNamedArgs == 1 && (!put || params->rgdispidNamedArgs == nullptr ||
                                     params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)))
        return DISP_E_NONAMEDARGS;

    const size_t declared = func->params.size();
    const bool hasRetval = declared > 0 && (func->params.back().flags & PARAMFLAG_FRETVAL);
    // A getter with a single FRETVAL parameter declares 1 and wants 0 arguments; a put with one
    // value parameter wants 1.
    const size_t wanted = declared - (hasRetval ? 1 : 0);
    if (params->cArgs != wanted) return DISP_E_BADPARAMCOUNT;

    // Converted values, the temporaries that pointer parameters point at, and the result.
    std::vector<Variant> values(declared);
    std::vector<VARIANT> slots(declared);
    Variant ret;
    for (size_t i = 0; i < declared; ++i) {
        const ParamInfo& p = func->params[i];
        const VARTYPE base = p.vt & ~VT_BYREF;
        // The result slot points into ret, typed first with the base type, so the member writes
        // its result there.
        if (hasRetval && i + 1 == declared) {
            ret.vt = base;
            slots[i].vt = p.vt | VT_BYREF;
            slots[i].byref = &ret.all;
            continue;
        }
        // rgvarg runs last to first, so declared parameter i is rgvarg[cArgs - 1 - i]: with three
        // arguments, parameter 0 is rgvarg[2].
        VARIANT& arg = params->rgvarg[params->cArgs - 1 - i];
        // A byref argument of exactly the declared type is passed on, so the member writes to the
        // caller's own variable.
        if ((p.vt & VT_BYREF) && arg.vt == p.vt) {
            slots[i] = arg;  // written through to the caller
            continue;
        }
        // Any other argument is converted into values, which lives until after the call, so byref
        // slots pointing into it stay valid.
        const HRESULT hr = VariantChangeType(&values[i], &arg, 0, base);
        if (FAILED(hr)) {
            // The error position is given in rgvarg order, the same index used to fetch the
            // argument.
            if (argError) *argError = static_cast<uint32_t>(params->cArgs - 1 - i);
            return hr;
        }
        if (p.vt & VT_BYREF) {
            slots[i].vt = p.vt;
            slots[i].byref = &values[i].all;
        } else {
            slots[i] = values[i];
        }
    }

    // object may be null for dispatch maps, whose entries ignore it.
    const HRESULT hr = func->call(object, slots.data());
    if (FAILED(hr)) {
        if (exception) {
            *exception = EXCEPINFO{};
            exception->scode = hr;
        }
        // Any failure of the member becomes DISP_E_EXCEPTION, with the member's own code in scode
        // of a freshly cleared EXCEPINFO.
        return DISP_E_EXCEPTION;
    }
    if (result && hasRetval) {
        // Clears what result held before overwriting it, which matters when a caller reuses one
        // result VARIANT.
        VariantClear(result);
        *result = ret;
        ret.vt = VT_EMPTY;  // handed over
    }
    return S_OK;
}

HRESULT dispatchIdOf(IDispatch* object, std::string_view name, DISPID& id) {
    if (!object) return E_POINTER;
    // Widened to a BSTR because GetIDsOfNames takes wide names.
    Bstr wide(name);
    const OLECHAR* names[] = {wide.get()};
    return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id);
}

HRESULT dispatchCall(IDispatch* object, DISPID id, uint16_t flags, VARIANT* argsFirstToLast, uint32_t count,
                     VARIANT* result, EXCEPINFO* exception) {
    uint32_t argError = 0;
    // The argument error position is discarded; callers that need it use dispatchInvoke.
    return dispatchInvoke(object, id, LOCALE_USER_DEFAULT, flags, argsFirstToLast, count, result, exception,
                          &argError);
}

HRESULT dispatchInvoke(IDispatch* object, DISPID id, LCID lcid, uint16_t flags, VARIANT* argsFirstToLast,
                       uint32_t count, VARIANT* result, EXCEPINFO* exception, uint32_t* argError) {
    if (!object) return E_POINTER;
    // DISPPARAMS holds arguments last to first, so a, b, c are copied and passed as c, b, a.
    std::vector<VARIANT> reversed(argsFirstToLast, argsFirstToLast + count);
    std::reverse(reversed.begin(), reversed.end());
    DISPPARAMS params;
    params.rgvarg = reversed.data();
    params.cArgs = count;
    // A put must name its value argument DISPID_PROPERTYPUT, or invokeFromTypeInfo rejects it;
    // named lives until Invoke returns.
    DISPID named = DISPID_PROPERTYPUT;
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    return object->Invoke(id, IID_NULL, lcid, flags, &params, result, exception, argError);
}

}  // namespace plat
