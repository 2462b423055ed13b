/*
 * Provides the byte-vector SAFEARRAY calls on a struct that keeps its elements in a std::vector:
 * creating, destroying, bounds, data access and copying, plus shorthands for plain bytes.
 * AccessData raises the locks count and UnaccessData lowers it; no other call checks it.
 */
#include "platform/com/SafeArray.h"

#include <new>

#include "platform/com/Variant.h"

namespace plat {

SAFEARRAY* SafeArrayCreateVector(uint16_t vt, int32_t lowerBound, uint32_t count) {
    if (vt != VT_UI1 && vt != VT_I1) return nullptr;
    // The nothrow form of new gives null on failure instead of throwing, the same null that a
    // wrong element type gives.
    auto* array = new (std::nothrow) SAFEARRAY{vt, lowerBound, {}};
    if (!array) return nullptr;
    array->data.resize(count);
    return array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    delete array;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, uint32_t dim, int32_t* bound) {
    if (!array || !bound) return E_INVALIDARG;
    // Only dimension 1 exists.
    if (dim != 1) return DISP_E_BADINDEX;
    *bound = array->lowerBound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, uint32_t dim, int32_t* bound) {
    if (!array || !bound) return E_INVALIDARG;
    if (dim != 1) return DISP_E_BADINDEX;
    *bound = array->lowerBound + static_cast<int32_t>(array->data.size()) - 1;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
    if (!array || !data) return E_INVALIDARG;
    ++array->locks;
    *data = array->data.data();
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
    if (!array || array->locks == 0) return E_UNEXPECTED;
    --array->locks;
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // Copying a null array gives null and success.
    if (!array) return S_OK;
    *out = new (std::nothrow) SAFEARRAY{array->vt, array->lowerBound, array->data};
    return *out ? S_OK : E_OUTOFMEMORY;
}

SAFEARRAY* safeArrayFromBytes(std::span<const uint8_t> bytes) {
    // VT_UI1 is always accepted, so null here comes only from a failed allocation of the struct.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(bytes.size()));
    if (array) array->data.assign(bytes.begin(), bytes.end());
    return array;
}

std::span<const uint8_t> safeArrayBytes(const SAFEARRAY* array) {
    // A null array yields an empty span.
    if (!array) return {};
    return array->data;
}

}  // namespace plat
