// VARIANT: the tagged value of OLE Automation, with the types the system's components pass, and
// VariantChangeType, the coercion IDispatch applies to arguments.
#pragma once

#include <cstdint>

#include "platform/com/Bstr.h"
#include "platform/com/HResult.h"

namespace plat {

class IUnknown;
class IDispatch;
struct SAFEARRAY;

using VARTYPE = uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;
inline constexpr VARTYPE VT_VOID = 24;
inline constexpr VARTYPE VT_HRESULT = 25;
inline constexpr VARTYPE VT_ARRAY = 0x2000;
inline constexpr VARTYPE VT_BYREF = 0x4000;
inline constexpr VARTYPE VT_TYPEMASK = 0x0FFF;

using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    uint16_t reserved[3] = {};
    union {
        int8_t cVal;
        uint8_t bVal;
        int16_t iVal;
        uint16_t uiVal;
        int32_t lVal;
        uint32_t ulVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        double dblVal;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        int8_t* pcVal;
        uint8_t* pbVal;
        int16_t* piVal;
        int32_t* plVal;
        double* pdblVal;
        BSTR* pbstrVal;
        IDispatch** ppdispVal;
        VARIANT* pvarVal;
        void* byref;
        int64_t all = 0;
    };
};

void VariantInit(VARIANT* v);
// Frees what the variant owns (its BSTR, array, interface reference) and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// dest = a deep copy of src (dest is cleared first).
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// dest = src converted to `vt` (a by-reference source is read through). Numbers convert among each
// other (DISP_E_OVERFLOW when the value does not fit) and to and from text; VT_BOOL is 0 or -1; anything
// else that does not fit is DISP_E_TYPEMISMATCH. dest may be src.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt);

// Owns one VARIANT.
class Variant : public VARIANT {
  public:
    Variant() = default;
    explicit Variant(int32_t v) {
        vt = VT_I4;
        lVal = v;
    }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(this); }
};

}  // namespace plat
