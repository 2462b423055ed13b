// One-dimensional SAFEARRAYs of bytes: what the serial-port component's write and receive events
// carry. Other element types and more dimensions are not used by the system.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/com/HResult.h"

namespace plat {

struct SAFEARRAY {
    uint16_t vt;  // VT_UI1 or VT_I1
    int32_t lowerBound;
    std::vector<uint8_t> data;
    uint32_t locks = 0;
};

// A vector of `count` elements from index `lowerBound`; null for another type than VT_UI1 / VT_I1.
SAFEARRAY* SafeArrayCreateVector(uint16_t vt, int32_t lowerBound, uint32_t count);
// DISP_E_ARRAYISLOCKED is not modelled: an array being accessed must not be destroyed.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, uint32_t dim, int32_t* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, uint32_t dim, int32_t* bound);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** out);

// Shorthands: a new VT_UI1 vector holding `bytes`, and the bytes of an array.
SAFEARRAY* safeArrayFromBytes(std::span<const uint8_t> bytes);
std::span<const uint8_t> safeArrayBytes(const SAFEARRAY* array);

}  // namespace plat
