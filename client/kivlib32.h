// The client device API of kivlib32 (libkivlib32.so in the install tree's dll directory), for client
// programs. Every result is an int; a negative result means failure, after which PosErrno() gives the
// status code (301-337) of the calling thread's last failed call.
#pragma once

#include <stdint.h>

// The status codes, client messages, system requests, request codes, device classes and QueueMsg.
#include "contracts/ClientCodes.h"

#ifdef __cplusplus
extern "C" {
#endif

// A keyword and its value: an int, or the address of a buffer (cast to intptr_t).
typedef struct PosArg {
    const char* name;
    intptr_t value;
} PosArg;

// Makes the calling process a client of the device server; once per process, before any other call.
// The two reserved ints are passed as 0. Besides the failures of every call, it fails with 305
// (POSERR_SYS_MEMORY_ALLOCATION) when the server keeps no session for the caller: each user of the server's
// group but the server's own has a share of its sessions (64 processes by default), and the server says
// on its standard error whose session it refused; 337 when no server can be reached.
int PosInitialize(const char* applicationName, const char* resourceFileName, int reserved1, int reserved2,
                  PosArg* args, int argCount);
// Opens a device; the result is its handle (1 or more).
int PosOpen(const char* deviceName, const char* deviceClassName, PosArg* args, int argCount);
// Device request `request`; request 302 writes each keyword's current value back into `args`: an int
// into `value`, a text into the buffer `value` points to (the pointer stays as it was). The text keywords
// and the buffers they need: vitalProductData 24 bytes, subsystemVersion 16 bytes, pollList 180 bytes.
// At most 145 arguments; a keyword has at most 31 characters, and a text given as input ends within its
// buffer.
int PosIOCtl(int handle, int request, PosArg* args, int argCount);
// Bytes placed in `buffer` (`length` at most 31,900). Handle 0 reads the next 16-byte queue message
// (QueueMsg);
// when none is queued it waits up to the readTimeout keyword's milliseconds (set by PosInitialize or by
// request 305 on handle 0; 0, the default, does not wait) and returns 0 when none came.
int PosRead(int handle, void* buffer, int length);
int PosWrite(int handle, const void* buffer, int length);
int PosClose(int handle);
// Ends the process's use of the server.
int PosTerm(void);
// The status code of the calling thread's last failed call.
int PosErrno(void);
int PosVersion(int* version, int* release, int* modification);

#ifdef __cplusplus
}
#endif
