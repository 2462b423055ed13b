// The client device API of kivlib32 (libkivlib32.so in the install tree's dll directory), for client
// programs. Every result is an int; a negative result means failure, after which PosErrno() gives the
// status code (301-337) of the calling thread's last failed call.
#pragma once

#include <stdint.h>

// The status codes PosErrno gives: 0 for success, 301-337 for the common failures. The list gives each
// name with its value (POS_STATUS_CODES(X) calls X(name, value) once per code) so that a program can
// also turn a code back into its name.
#define POS_STATUS_CODES(X)              \
    X(POS_SUCCESS, 0)                    \
    X(POSERR_SYS_OS_ERROR, 301)          \
    X(POSERR_SYS_MEMORY_ALLOCATION, 305) \
    X(POSERR_SYS_HW_ERROR, 306)          \
    X(POSERR_SYS_BUFFER_TOO_SMALL, 312)  \
    X(POSERR_SYS_NOT_ACQUIRED, 315)      \
    X(POSERR_SYS_DEVICE_OFFLINE, 317)    \
    X(POSERR_SYS_INVALID_LENGTH, 318)    \
    X(POSERR_SYS_INTERNAL_ERROR, 321)    \
    X(POSERR_SYS_DATA_LOST, 322)         \
    X(POSERR_SYS_TIMEOUT, 329)           \
    X(POSERR_SYS_INTERRUPTED, 332)       \
    X(POSERR_SYS_INVALID_ADDRESS, 334)   \
    X(POSERR_SYS_INVALID_FILE, 336)      \
    X(POSERR_SYS_SERVICE_NOT_AVAILABLE, 337)

#ifdef __cplusplus
#define POS_STATUS_CONSTANT(name, value) static const int name = value;
POS_STATUS_CODES(POS_STATUS_CONSTANT)
#undef POS_STATUS_CONSTANT
#else
#define POS_STATUS_ENUMERATOR(name, value) name = value,
enum { POS_STATUS_CODES(POS_STATUS_ENUMERATOR) };
#undef POS_STATUS_ENUMERATOR
#endif

// The client messages: what arrives on the application's queue (handle 0, 16 bytes each, see QueueMsg)
// or, when it named a window with queueHandle, as that window's messages. 0x4216 has no name of its own;
// an application may use it for messages it writes to its own queue (a write of {msg, mp1, mp2} to
// handle 0).
#define POS_MESSAGES(X)                  \
    X(POSM_KBD_STATUS_CHANGE, 0x4201)    \
    X(POSM_KBD_WM_CHAR, 0x4202)          \
    X(POSM_MSR_DATA_AVAIL, 0x4203)       \
    X(POSM_PRN_CHASE_COMPLETE, 0x4204)   \
    X(POSM_PRN_PRINTER_ERROR, 0x4205)    \
    X(POSM_PRN_STATUS_CHANGE, 0x4206)    \
    X(POSM_RS232_BREAK_DETECTED, 0x4207) \
    X(POSM_RS232_DATA_AVAIL, 0x4208)     \
    X(POSM_RS232_XMIT_ABORT, 0x4209)     \
    X(POSM_RS232_XMIT_COMPLETE, 0x420A)  \
    X(POSM_SCAN_DATA_AVAIL, 0x420B)      \
    X(POSM_SYS_DEVICE_OFFLINE, 0x420C)   \
    X(POSM_SYS_DEVICE_ONLINE, 0x420D)    \
    X(POSM_TILL_CLOSED, 0x420E)          \
    X(POSM_TILL_OPENED, 0x420F)          \
    X(POSM_PRN_DATA_AVAIL, 0x4210)       \
    X(POSM_PRN_FISCAL_ERROR, 0x4211)     \
    X(POSM_PRN_FISCAL_STATUS, 0x4212)    \
    X(POSM_SYS_DEVICE_RELEASED, 0x4213)  \
    X(POSM_PRN_RAS_STATUS, 0x4214)       \
    X(POSM_PRN_RAS_ERROR, 0x4215)        \
    X(POSM_DSP_RAS_STATUS, 0x421A)

// mp1 of POSM_SYS_DEVICE_ONLINE and POSM_SYS_DEVICE_OFFLINE: slot << 24 | port << 16 | device number << 8
// | device class (POS_DEVICE_CLASSES); the low byte of mp2 is the device's subtype. Every message posted
// through an open device carries the device's handle in the low 16 bits of mp1; POSM_KBD_WM_CHAR has the
// key in the low byte of mp2 and its shift state in the next.
#define POS_MP1_SLOT(mp1) (((mp1) >> 24) & 0xFF)
#define POS_MP1_PORT(mp1) (((mp1) >> 16) & 0xFF)
#define POS_MP1_DEVICE(mp1) (((mp1) >> 8) & 0xFF)
#define POS_MP1_CLASS(mp1) ((mp1)&0xFF)
#define POS_MP1_HANDLE(mp1) ((int)((mp1)&0xFFFF))

// PosIOCtl's system requests, on a device's handle (and 302, 305 on handle 0, the process's keywords:
// queueHandle, readTimeout, msgLimit, vdevTimeout).
#define POS_SYS_REQUESTS(X)        \
    X(POS_SYS_ACQUIRE_DEVICE, 301) \
    X(POS_SYS_GET_VALUES, 302)     \
    X(POS_SYS_LOCK_DEVICE, 303)    \
    X(POS_SYS_RELEASE_DEVICE, 304) \
    X(POS_SYS_SET_VALUES, 305)     \
    X(POS_SYS_UNLOCK_DEVICE, 306)

// The request codes each call but PosErrno becomes on its way to the server (the library's business; a
// program only meets them in a trace).
#define POS_REQUEST_CODES(X) \
    X(REQ_POSINIT, 0x1401)   \
    X(REQ_POSIOCTL, 0x1402)  \
    X(REQ_POSOPEN, 0x1403)   \
    X(REQ_POSCLOSE, 0x1404)  \
    X(REQ_POSREAD, 0x1405)   \
    X(REQ_POSWRITE, 0x1406)  \
    X(REQ_POSTERM, 0x1407)   \
    X(REQ_POSVERSION, 0x1408)

// The device class names PosOpen takes, with the class number that online and offline messages carry
// (POS_MP1_CLASS). X(macro name, class name, class number); the macros name the class names.
#define POS_DEVICE_CLASSES(X)               \
    X(POS_CLASS_ALARM, "PosAlarm", 7)       \
    X(POS_CLASS_DISPLAY, "PosDisplay", 2)   \
    X(POS_CLASS_DRAWER, "PosDrawer", 6)     \
    X(POS_CLASS_KEYBOARD, "PosKeyboard", 9) \
    X(POS_CLASS_MSR, "PosMsr", 5)           \
    X(POS_CLASS_NVRAM, "PosNvram", 8)       \
    X(POS_CLASS_POWER, "PosPower", 12)      \
    X(POS_CLASS_PRINTER, "PosPrinter", 3)   \
    X(POS_CLASS_RS232, "PosRs232", 10)      \
    X(POS_CLASS_SCALE, "PosScale", 11)      \
    X(POS_CLASS_SCANNER, "PosScanner", 4)   \
    X(POS_CLASS_TOUCH, "PosTouch", 13)      \
    X(POS_CLASS_INTERNAL, "PosInternal", 1)

#define POS_CLASS_ALARM "PosAlarm"
#define POS_CLASS_DISPLAY "PosDisplay"
#define POS_CLASS_DRAWER "PosDrawer"
#define POS_CLASS_KEYBOARD "PosKeyboard"
#define POS_CLASS_MSR "PosMsr"
#define POS_CLASS_NVRAM "PosNvram"
#define POS_CLASS_POWER "PosPower"
#define POS_CLASS_PRINTER "PosPrinter"
#define POS_CLASS_RS232 "PosRs232"
#define POS_CLASS_SCALE "PosScale"
#define POS_CLASS_SCANNER "PosScanner"
#define POS_CLASS_TOUCH "PosTouch"
#define POS_CLASS_INTERNAL "PosInternal"

#ifdef __cplusplus
#define POS_UNSIGNED_CONSTANT(name, value) static const uint32_t name = value;
#define POS_INT_CONSTANT(name, value) static const int name = value;
POS_MESSAGES(POS_UNSIGNED_CONSTANT)
POS_REQUEST_CODES(POS_UNSIGNED_CONSTANT)
POS_SYS_REQUESTS(POS_INT_CONSTANT)
#undef POS_UNSIGNED_CONSTANT
#undef POS_INT_CONSTANT
#else
#define POS_ENUMERATOR(name, value) name = value,
enum { POS_MESSAGES(POS_ENUMERATOR) POS_REQUEST_CODES(POS_ENUMERATOR) POS_SYS_REQUESTS(POS_ENUMERATOR) };
#undef POS_ENUMERATOR
#endif

#ifdef __cplusplus
extern "C" {
#endif

// One message of the application's queue, as a read of handle 0 returns it (16 bytes, the machine's byte
// order): pid is always the server's process id, also for a message the application wrote to its own
// queue; msg one of POS_MESSAGES.
typedef struct QueueMsg {
    uint32_t pid;
    uint32_t msg;
    uint32_t mp1;
    uint32_t mp2;
} QueueMsg;

// A keyword and its value: an int, or the address of a buffer (cast to intptr_t).
typedef struct PosArg {
    const char* name;
    intptr_t value;
} PosArg;

// Makes the calling process a client of the device server; once per process, before any other call.
// The two reserved ints are passed as 0.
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
