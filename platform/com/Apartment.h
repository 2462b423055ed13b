// Apartments as bookkeeping: each thread enters one kind of apartment (single-threaded or
// multithreaded) and leaves it as often as it entered. Calls are never marshalled: every object is
// called on whatever thread calls it, so objects meant for a single-threaded apartment relay calls from
// other threads themselves, as the system's control objects do.
#pragma once

#include "platform/com/HResult.h"

namespace plat {

inline constexpr uint32_t COINIT_MULTITHREADED = 0;
inline constexpr uint32_t COINIT_APARTMENTTHREADED = 2;

// S_OK on the thread's first entry, S_FALSE on a nested one of the same kind, RPC_E_CHANGED_MODE for
// another kind (which does not count as an entry).
HRESULT CoInitializeEx(void* reserved, uint32_t model);
void CoUninitialize();
// Whether the calling thread is in an apartment, and which kind.
bool inApartment(uint32_t* model = nullptr);

}  // namespace plat
