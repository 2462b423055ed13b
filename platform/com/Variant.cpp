/*
 * Implements the lifetime and coercion functions for VARIANT. VariantClear frees what a plain
 * variant owns. VariantCopy builds a deep copy in a local before it clears the destination.
 * VariantChangeType first reads a by-reference source through into a plain value. It then routes
 * every numeric conversion through a double: text is parsed with strtod and the result is fitted
 * to the target's range, or a number is formatted as text. Results are built in a local VARIANT
 * and written to dest only when the conversion succeeds, so a failing call leaves dest as it was,
 * and dest may be src.
 */
#include "platform/com/Variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/com/Dispatch.h"
#include "platform/com/SafeArray.h"

namespace plat {

void VariantInit(VARIANT* v) {
    v->vt = VT_EMPTY;
    // Zeroing `all`, the 8-byte member, clears the whole union, so pointer members read null
    // afterward.
    v->all = 0;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    // A by-reference variant owns nothing, because its pointee belongs to the caller; only the tag
    // and pointer are forgotten.
    if (!(v->vt & VT_BYREF)) {
        // VT_ARRAY is a flag combined with an element type, so this test catches every array
        // whatever it holds.
        if (v->vt & VT_ARRAY)
            SafeArrayDestroy(v->parray);
        else if (v->vt == VT_BSTR)
            SysFreeString(v->bstrVal);
        else if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal)
            v->punkVal->Release();
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    // Copying a variant onto itself does nothing.
    if (dest == src) return S_OK;
    // Starts as a bitwise copy, then swaps owned resources for fresh ones. A by-reference source
    // stays shared and points at the same storage.
    VARIANT copy = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt & VT_ARRAY) {
            // Any failure of the array copy is reported as E_OUTOFMEMORY, and dest is untouched.
            if (FAILED(SafeArrayCopy(src->parray, &copy.parray))) return E_OUTOFMEMORY;
        } else if (src->vt == VT_BSTR && src->bstrVal) {
            // A length-based copy keeps embedded nulls and the exact length.
            copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
            if (!copy.bstrVal) return E_OUTOFMEMORY;
        } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
            // The copy shares the interface pointer, so it takes a reference of its own.
            src->punkVal->AddRef();
        }
    }
    // dest is cleared only after every allocation has succeeded.
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

namespace {

// The value as a plain (not by-reference) variant, sharing what it points at.
bool readThrough(const VARIANT& src, VARIANT& out) {
    out = VARIANT{};
    if (!(src.vt & VT_BYREF)) {
        out = src;
        return true;
    }
    // A by-reference variant with a null pointer cannot be read, so VariantChangeType reports
    // DISP_E_BADVARTYPE.
    if (!src.byref) return false;
    // For example, VT_I4 | VT_BYREF (0x4003) gives VT_I4 (3).
    const VARTYPE base = src.vt & ~VT_BYREF;
    out.vt = base;
    // An array by reference points at a SAFEARRAY* slot, whatever the element type.
    if (base & VT_ARRAY)
        out.parray = *static_cast<SAFEARRAY**>(src.byref);
    else
        switch (base) {
            case VT_I1:
                out.cVal = *src.pcVal;
                break;
            case VT_UI1:
                out.bVal = *src.pbVal;
                break;
            case VT_I2:
            // VT_BOOL is 16 bits wide, so it is read like VT_I2.
            case VT_BOOL:
                out.iVal = *src.piVal;
                break;
            case VT_UI2:
                // No typed pointer member exists for unsigned 16-bit values, so the read goes
                // through `byref`.
                out.uiVal = *reinterpret_cast<uint16_t*>(src.byref);
                break;
            case VT_I4:
            case VT_UI4:
            // Every 32-bit type shares the storage of lVal.
            case VT_INT:
            case VT_UINT:
            case VT_ERROR:
                out.lVal = *src.plVal;
                break;
            case VT_R8:
                out.dblVal = *src.pdblVal;
                break;
            case VT_BSTR:
                out.bstrVal = *src.pbstrVal;
                break;
            case VT_DISPATCH:
            case VT_UNKNOWN:
                // Only the pointer is copied, with no AddRef, so `out` borrows the caller's
                // reference.
                out.pdispVal = *src.ppdispVal;
                break;
            case VT_VARIANT:
                // The pointee may itself be by reference, and recursion unwraps each level.
                return readThrough(*src.pvarVal, out);
            default:
                // Types that are not listed, such as VT_NULL by reference, cannot be read.
                return false;
        }
    return true;
}

bool isNumber(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_BOOL:
        case VT_R8:
        // VT_EMPTY counts as a number, and numberOf reads it as 0. VT_NULL and VT_ERROR are not
        // numbers.
        case VT_EMPTY:
            return true;
        default:
            return false;
    }
}

// Each listed type widens to double exactly. For example, a VT_UI4 holding 4294967295 gives
// 4294967295.0.
double numberOf(const VARIANT& v) {
    switch (v.vt) {
        case VT_I1:
            return v.cVal;
        case VT_UI1:
            return v.bVal;
        case VT_I2:
        case VT_BOOL:
            return v.iVal;
        case VT_UI2:
            return v.uiVal;
        case VT_I4:
        case VT_INT:
            return v.lVal;
        case VT_UI4:
        case VT_UINT:
            return v.ulVal;
        case VT_R8:
            return v.dblVal;
        default:
            return 0;
    }
}

HRESULT parseNumber(BSTR text, double& value) {
    const std::string narrow = bstrToAnsi(text, SysStringLen(text));
    // Empty text is not a number.
    if (narrow.empty()) return DISP_E_TYPEMISMATCH;
    char* end = nullptr;
    // Resets errno so that an ERANGE left by an earlier call is not taken as this parse's failure.
    errno = 0;
    value = std::strtod(narrow.c_str(), &end);
    while (end && *end == ' ') ++end;
    // Trailing spaces are allowed, but any other leftover fails. For example, "12abc" fails, and
    // so does out-of-range text such as "1e999". Both give DISP_E_TYPEMISMATCH, not
    // DISP_E_OVERFLOW.
    if (!end || *end || errno == ERANGE) return DISP_E_TYPEMISMATCH;
    return S_OK;
}

// Rounds, then range-checks the result. For example, 2.5 becomes 3 and -2.5 becomes -3. For
// int8_t, 127.4 fits as 127, but 127.5 rounds to 128 and gives DISP_E_OVERFLOW.
template <class T>
HRESULT fit(double value, T& out) {
    // Integers round half away from zero, as the automation rules do for text and doubles.
    const double r = std::is_integral_v<T> ? std::round(value) : value;
    // The negated form also rejects NaN, because every comparison with NaN is false.
    if (!(r >= static_cast<double>(std::numeric_limits<T>::lowest()) &&
          r <= static_cast<double>(std::numeric_limits<T>::max())))
        return DISP_E_OVERFLOW;
    out = static_cast<T>(r);
    return S_OK;
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    VARIANT in;
    // A null by-reference pointer or an unreadable by-reference type fails before dest is touched.
    if (!readThrough(*src, in)) return DISP_E_BADVARTYPE;
    VARIANT out{};
    out.vt = vt;
    HRESULT hr = S_OK;
    // A VT_VARIANT target gets the plain read-through value, not a wrapped one; a by-reference
    // source becomes a deep copy of its pointee.
    if (vt == in.vt || vt == VT_VARIANT) {
        return VariantCopy(dest, &in);
    } else if (isNumber(vt) && vt != VT_EMPTY) {
        double value = 0;
        // Text is parsed and numbers are widened; any other source, such as VT_DISPATCH or
        // VT_NULL, is a mismatch.
        if (in.vt == VT_BSTR)
            hr = parseNumber(in.bstrVal, value);
        else if (isNumber(in.vt))
            value = numberOf(in);
        else
            hr = DISP_E_TYPEMISMATCH;
        if (SUCCEEDED(hr)) switch (vt) {
                case VT_I1:
                    hr = fit(value, out.cVal);
                    break;
                case VT_UI1:
                    hr = fit(value, out.bVal);
                    break;
                case VT_I2:
                    hr = fit(value, out.iVal);
                    break;
                case VT_UI2:
                    hr = fit(value, out.uiVal);
                    break;
                case VT_I4:
                case VT_INT:
                    hr = fit(value, out.lVal);
                    break;
                case VT_UI4:
                case VT_UINT:
                    hr = fit(value, out.ulVal);
                    break;
                case VT_BOOL:
                    // Any nonzero value, 0.3 included, becomes VARIANT_TRUE (-1) with no rounding.
                    out.boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
                    break;
                case VT_R8:
                    // VT_R8 takes the double as it is, with no range check.
                    out.dblVal = value;
                    break;
            }
    } else if (vt == VT_BSTR && isNumber(in.vt)) {
        char text[64];
        // Booleans become "True" or "False". Doubles keep up to 15 significant digits, so 0.1
        // gives "0.1". Integers print with no decimals, so 4294967295 gives "4294967295".
        if (in.vt == VT_BOOL)
            std::snprintf(text, sizeof text, "%s", in.boolVal ? "True" : "False");
        else if (in.vt == VT_R8)
            std::snprintf(text, sizeof text, "%.15g", in.dblVal);
        else
            std::snprintf(text, sizeof text, "%.0f", numberOf(in));
        // VT_EMPTY becomes an empty string, not the "0" that was formatted.
        out.bstrVal = bstrFromAnsi(in.vt == VT_EMPTY ? "" : text);
        if (!out.bstrVal) hr = E_OUTOFMEMORY;
    } else if ((vt == VT_DISPATCH || vt == VT_UNKNOWN) && (in.vt == VT_DISPATCH || in.vt == VT_UNKNOWN)) {
        if (!in.punkVal)
            out.punkVal = nullptr;
        else
            hr = in.punkVal->QueryInterface(vt == VT_DISPATCH ? IDispatch::kIid : IUnknown::kIid,
                                            reinterpret_cast<void**>(&out.punkVal));
        // Every QueryInterface failure is reported as a type mismatch.
        if (FAILED(hr)) hr = DISP_E_TYPEMISMATCH;
    } else {
        // Every other pair is a mismatch, for example text to VT_DISPATCH or an array to a number.
        hr = DISP_E_TYPEMISMATCH;
    }
    if (FAILED(hr)) return hr;
    // The old value of dest is freed only now, after the conversion has succeeded.
    VariantClear(dest);
    *dest = out;
    return S_OK;
}

}  // namespace plat
