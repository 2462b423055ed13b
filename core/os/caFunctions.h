// Cross-process primitives of the library: named events, named semaphores (which the client creates
// and the server opens) and named shared memory. Every function answers 0, a status code of the system
// or the operating system's error number.
#pragma once

#include <cstdint>

#include "platform/base/Handle.h"

using HANDLE = plat::Handle;

// Error-log event of caEventSemCreate (component "syscode"; 301, minor the system error 5; data block:
// the name): an object of someone else sits under the name. The platform refuses it (it is never used,
// written or removed), so whatever needed the event fails; the event says why.
inline constexpr uint32_t kEventNamedObjectNotOurs = 24721;

int caEventSemCreate(const char* name, HANDLE* event);
int caEventSemDestroy(HANDLE event);
int caEventSemPost(HANDLE event);
int caEventSemReset(HANDLE event);
int caEventSemWait(HANDLE event, uint32_t timeoutMs);

int caSemaphoreCreate(const char* name, HANDLE& semaphore);
int caSemaphoreDestroy(HANDLE semaphore);
int caSemaphorePost(HANDLE semaphore);
int caSemaphoreReset(HANDLE semaphore);
int caSemaphoreWait(HANDLE semaphore, uint32_t timeoutMs);

int caSharedMemoryOpen(const char* name, HANDLE* mapping, void** view);
int caSharedMemoryDestroy(HANDLE mapping, void** view);

// The status of a wait result (shared by the wait functions and the event and mutex objects):
// 0 signalled; 329 timed out (or system error 121); 332 abandoned (or system error 187); the system
// error of a failed wait; any other result unchanged.
int caWaitStatus(uint32_t waitResult);
