/*
 * Per-thread counters record apartment entries. The first entry fixes the kind, a nested entry of
 * that kind adds one, and CoUninitialize takes one off but never goes below zero.
 */
#include "platform/com/Apartment.h"

namespace plat {

namespace {
thread_local uint32_t entries = 0;
thread_local uint32_t kind = 0;
}  // namespace

HRESULT CoInitializeEx(void*, uint32_t model) {
    if (entries > 0) {
        if (model != kind) return RPC_E_CHANGED_MODE;
        ++entries;
        return S_FALSE;
    }
    kind = model;
    entries = 1;
    return S_OK;
}

void CoUninitialize() {
    if (entries > 0) --entries;
}

bool inApartment(uint32_t* model) {
    if (model) *model = kind;
    return entries > 0;
}

}  // namespace plat
