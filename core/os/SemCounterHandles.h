// On the Windows 3.1 platform the library's events and mutexes are no system objects: each takes the
// next number of a process-wide counter as its handle and every operation on it succeeds at once.
#pragma once

#include <cstdint>

uint32_t nextEventCounterHandle();
uint32_t nextMutexCounterHandle();
