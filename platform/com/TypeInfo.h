// Type libraries as C++ metadata: the interfaces, their members with DISPIDs, parameter types and help
// strings, the coclasses and the library itself. An object whose dispatch side is "served from its
// type library" answers GetIDsOfNames and Invoke from this metadata (invokeFromTypeInfo); the member's
// `call` then calls the object's own method (dual interfaces) or a function bound to it (dispatch maps).
//
// Names compare without regard to case. Invoke takes the arguments last first, converts each to its
// parameter's type (DISP_E_TYPEMISMATCH naming the argument in argError), passes pointer parameters by
// reference (a caller's by-reference VARIANT of the same type is written through; other values go
// through a temporary), gives the [out, retval] parameter back as the result, and turns a failing
// member's HRESULT into DISP_E_EXCEPTION with the failure in EXCEPINFO.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "platform/com/Dispatch.h"
#include "platform/com/Guid.h"

namespace plat {

inline constexpr uint16_t PARAMFLAG_FIN = 1;
inline constexpr uint16_t PARAMFLAG_FOUT = 2;
inline constexpr uint16_t PARAMFLAG_FRETVAL = 8;

struct ParamInfo {
    std::string_view name;
    VARTYPE vt;  // VT_BYREF | type for a pointer parameter
    uint16_t flags = PARAMFLAG_FIN;
};

// Calls the member on `object` with one VARIANT per declared parameter, in declared order: values
// already converted, pointer parameters as VT_BYREF, the retval as a VT_BYREF to the result.
using MemberCall = std::function<HRESULT(void* object, VARIANT* slots)>;

struct FuncInfo {
    DISPID id;
    std::string_view name;
    uint16_t invokeKind;  // DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT
    std::vector<ParamInfo> params;
    std::string_view help;
    MemberCall call;
};

struct InterfaceInfo {
    IID iid;
    std::string_view name;
    std::string_view doc;
    bool dual = true;
    std::vector<FuncInfo> funcs;

    const FuncInfo* find(DISPID id, uint16_t flags) const;
    // DISPID_UNKNOWN when no member has that name.
    DISPID idOf(std::u16string_view wanted) const;
};

struct CoClassInfo {
    CLSID clsid;
    std::string_view name;
    std::string_view doc;
    const InterfaceInfo* defaultInterface;
};

struct TypeLibInfo {
    GUID libid;
    std::string_view name;
    std::string_view help;
    uint16_t major;
    uint16_t minor;
    std::vector<const CoClassInfo*> coclasses;
};

HRESULT getIDsOfNamesFromTypeInfo(const InterfaceInfo& info, const OLECHAR* const* names, uint32_t count,
                                  DISPID* ids);
HRESULT invokeFromTypeInfo(const InterfaceInfo& info, void* object, DISPID id, uint16_t flags,
                           DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, uint32_t* argError);

// The IDispatch members of a class whose dispatch side is served from `info` (kInfo, a static
// InterfaceInfo); `self` is the interface pointer the member calls expect.
#define VESK_COM_DISPATCH_FROM_TYPEINFO(kInfo, self)                                                        \
    ::plat::HRESULT GetTypeInfoCount(uint32_t* count) override {                                            \
        if (!count) return ::plat::E_POINTER;                                                               \
        *count = 1;                                                                                         \
        return ::plat::S_OK;                                                                                \
    }                                                                                                       \
    ::plat::HRESULT GetTypeInfo(uint32_t index, ::plat::LCID, const ::plat::InterfaceInfo** out) override { \
        if (!out) return ::plat::E_POINTER;                                                                 \
        if (index != 0) return ::plat::DISP_E_BADINDEX;                                                     \
        *out = &(kInfo);                                                                                    \
        return ::plat::S_OK;                                                                                \
    }                                                                                                       \
    ::plat::HRESULT GetIDsOfNames(const ::plat::IID&, const ::plat::OLECHAR* const* names, uint32_t count,  \
                                  ::plat::LCID, ::plat::DISPID* ids) override {                             \
        return ::plat::getIDsOfNamesFromTypeInfo(kInfo, names, count, ids);                                 \
    }                                                                                                       \
    ::plat::HRESULT Invoke(::plat::DISPID id, const ::plat::IID&, ::plat::LCID, uint16_t flags,             \
                           ::plat::DISPPARAMS* params, ::plat::VARIANT* result,                             \
                           ::plat::EXCEPINFO* exception, uint32_t* argError) override {                     \
        return ::plat::invokeFromTypeInfo(kInfo, self, id, flags, params, result, exception, argError);     \
    }

}  // namespace plat
