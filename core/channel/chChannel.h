// Device channels: the library reaches every driver through a channel opened by a logical name
// ("\\.\KIVDCS$", "\\.\KIVDCS#", "\\.\KBD$", "\\.\UKBD$", "\\.\MOUSE$", "\\.\KIVNVR$"), driven by
// numbered requests over the caller's buffer, and closed.
//
// Every function answers a status byte, the low 8 bits of its outcome: 0 success, the driver's status
// word after a completed request (the communication driver's success word 0x100 gives 0, its failure
// words 0xC1xx give xx), the operating system's error, or the library's own code cut to 8 bits (301
// reads 45, 305 reads 49, 307 reads 51, 321 reads 65). 252 stands for a request still pending.
//
// Windows NT (platform 3100): a channel is an entry of a 200-entry table, handle 0xCBDA0000 + index;
// each request travels in a fresh 4,104-byte envelope (contracts/DriverEnvelope.h) under the I/O control code
// of the channel's kind. Windows 95/98 (3300): the logical name maps to a VxD, the channel handle is
// the device's own handle and requests go to it directly. Windows 3.1 (3200): every call went through
// a universal thunk to a 16-bit library that does not exist here, so each answers as without the
// thunk. Any other platform code makes every channel function answer 65.
#pragma once

#include <cstdint>

#include "platform/base/Handle.h"
#include "platform/device/Device.h"

// The status byte of a request on a channel whose driver has gone with the host that ran it (the
// operating system's ERROR_DEVICE_NOT_CONNECTED, cut to its low byte): the channel never answers again.
inline constexpr int kChannelDriverGone = static_cast<int>(plat::ERROR_DEVICE_NOT_CONNECTED & 0xFF);

// Opens the channel of a logical name. NT: 51 when no entry is free or the name is not in the table;
// the system's error when the device cannot be opened; for the communication driver the status of its
// open request. The handle is set when the channel was opened.
int chDevOpen(const char* name, plat::Handle& handle);

// Sends request `request` with the first `length` bytes of `buffer` (at most 4,096) and copies as many
// back when the request completes. On NT a handle that is not an open channel is ignored: 0, and the
// buffer is untouched. The fifth argument is not used.
//
// Request 14 on an overlapped communication channel waits for an adapter interrupt: the buffer holds
// {slot, token of the caller's overlapped block (chRegisterOverlapped)}; the layer writes the device's
// own handle into the first word, for the caller's getOverlappedResult, and answers 252 while the
// request is pending (the caller waits on its block's event).
int chDevIoctl(plat::Handle handle, int request, void* buffer, int length, int unused);

// Closes a channel: for a communication channel after the driver's close request. NT: a handle that is
// not an open channel is ignored (0).
int chDevClose(plat::Handle handle);

// Windows 95/98: registers or unregisters what the VxD tells of adapter interrupts (the buffer is the
// caller's). NT delivers those through request 14 and answers 0.
int chDevPostRegister(plat::Handle handle, void* buffer, int length);
int chDevPostUnregister(plat::Handle handle, void* buffer, int length);

// The token that stands for the caller's overlapped block in a request 14; never 0. The block must
// stay valid until the token is unregistered.
uint32_t chRegisterOverlapped(plat::Overlapped* ov);
void chUnregisterOverlapped(uint32_t token);
