// IDispatch: late binding by member name. A caller looks up the DISPIDs of names, then invokes a DISPID
// with its arguments as VARIANTs, last argument first (rgvarg[0] is the last), as OLE Automation passes
// them. A member whose call fails answers DISP_E_EXCEPTION with the failure in EXCEPINFO::scode.
#pragma once

#include <cstdint>

#include "platform/com/Bstr.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

namespace plat {

using DISPID = int32_t;
using LCID = uint32_t;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

inline constexpr uint16_t DISPATCH_METHOD = 1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr uint16_t DISPATCH_PROPERTYPUTREF = 8;

inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x400;

struct DISPPARAMS {
    VARIANT* rgvarg = nullptr;
    DISPID* rgdispidNamedArgs = nullptr;
    uint32_t cArgs = 0;
    uint32_t cNamedArgs = 0;
};

struct EXCEPINFO {
    uint16_t wCode = 0;
    BSTR bstrSource = nullptr;
    BSTR bstrDescription = nullptr;
    HRESULT scode = S_OK;
};

struct InterfaceInfo;

class IDispatch : public IUnknown {
  public:
    static constexpr IID kIid{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
    // The type information is the interface's own metadata (platform/com/TypeInfo.h), not an object.
    virtual HRESULT GetTypeInfo(uint32_t index, LCID lcid, const InterfaceInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(const IID& iid, const OLECHAR* const* names, uint32_t count, LCID lcid,
                                  DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, const IID& iid, LCID lcid, uint16_t flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* exception, uint32_t* argError) = 0;

  protected:
    ~IDispatch() = default;
};

// Shorthands for callers: look up one name (ANSI, the system default locale), and invoke with arguments
// given first to last (a property put names its value DISPID_PROPERTYPUT) in the user default locale.
HRESULT dispatchIdOf(IDispatch* object, std::string_view name, DISPID& id);
HRESULT dispatchCall(IDispatch* object, DISPID id, uint16_t flags, VARIANT* argsFirstToLast, uint32_t count,
                     VARIANT* result, EXCEPINFO* exception = nullptr);
// dispatchCall in a locale of the caller's, with the argument error slot the caller gives (null: the object
// is not asked for it, nor for exception information when `exception` is null).
HRESULT dispatchInvoke(IDispatch* object, DISPID id, LCID lcid, uint16_t flags, VARIANT* argsFirstToLast,
                       uint32_t count, VARIANT* result, EXCEPINFO* exception, uint32_t* argError);

}  // namespace plat
