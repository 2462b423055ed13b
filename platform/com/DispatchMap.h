// The dispatch-map form of IDispatch: an object lists its members at run time, each bound to a function
// of its own, with the same lookup and argument handling as the type-info form (platform/com/TypeInfo.h).
// Properties have a get and, unless read-only, a put entry under one DISPID.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "platform/com/TypeInfo.h"

namespace plat {

class DispatchMap {
  public:
    using Body = std::function<HRESULT(VARIANT* slots)>;

    DispatchMap(const IID& iid, std::string_view name);

    // A method; a last parameter flagged PARAMFLAG_FRETVAL is its result.
    DispatchMap& method(DISPID id, std::string_view name, std::vector<ParamInfo> params, Body body);
    // A property of type `vt`: get receives a VT_BYREF slot to fill, put the new value. A property
    // without put cannot be set (DISP_E_MEMBERNOTFOUND).
    DispatchMap& property(DISPID id, std::string_view name, VARTYPE vt, Body get, Body put = {});

    const InterfaceInfo& info() const { return info_; }
    HRESULT getIDsOfNames(const OLECHAR* const* names, uint32_t count, DISPID* ids) const;
    HRESULT invoke(DISPID id, uint16_t flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                   uint32_t* argError) const;

  private:
    InterfaceInfo info_;
};

}  // namespace plat
