// The device namespace: devices opened by name ("\\.\KIVDCS") and driven with I/O control requests,
// synchronously or overlapped, with the results and error numbers the system's callers look at.
// Who answers a device is a backend registered under its name (platform/device/DeviceRegistry.h):
// the kernel layer's drivers, the simulated terminal, or a small user-mode device of a test.
//
// A file handle is a handle of the process's handle table (platform/base/Handle.h) and is closed with
// closeHandle. Closing it cancels its pending requests: each completes with ERROR_OPERATION_ABORTED,
// its event is set, and nothing is written to the caller's buffers once closeHandle has returned.
//
// Overlapped requests. A request on a file opened overlapped, given an Overlapped, returns
// ERROR_IO_PENDING when the device does not answer at once. The request then lives in the system's own
// record (held by the Overlapped and by the file) until it completes, from any thread: its output is
// copied into the caller's output buffer (only the bytes the device returned), its outcome is kept in
// the record and the Overlapped's event, when it has one, is set. The caller reads the outcome with
// getOverlappedResult, which also fills the Overlapped's status and information; the Overlapped itself
// is only ever written by the calls of the thread that uses it. The caller's output buffer must stay
// valid until the request has completed, unless the caller hands the request an owner of its buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/base/Handle.h"
#include "platform/base/WinError.h"

namespace plat {

// Access rights and sharing of createFile.
inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr uint32_t FILE_SHARE_READ = 0x1u;
inline constexpr uint32_t FILE_SHARE_WRITE = 0x2u;

class DeviceRequest;

// The caller's block of an overlapped request: set `event` (a manual-reset event of
// platform/sync/Sync.h, or 0 for none) before the call. One block carries one request at a time; it
// may start the next once the last has completed (its uncollected outcome is then dropped). Dropping
// a block does not cancel its request.
class Overlapped {
  public:
    // ERROR_IO_PENDING while the request runs, then its error (0 for success); valid after
    // deviceIoControl returned and after getOverlappedResult reported the request complete.
    uint32_t status = 0;
    // Number of bytes the device returned, valid with `status`.
    uint32_t information = 0;
    // Reset when a request starts, set when it completes.
    Handle event = kNullHandle;

  private:
    friend uint32_t deviceIoControl(Handle, uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*,
                                    Overlapped*, std::shared_ptr<void>);
    friend uint32_t getOverlappedResult(Handle, Overlapped&, uint32_t&, bool);
    // The system's record of the request; the caller never looks into it.
    std::shared_ptr<DeviceRequest> request_;
};

// Opens the device "\\.\NAME" (NAME compared without regard to case). access: GENERIC_READ and
// GENERIC_WRITE or 0 (query only, shares with everyone); share: FILE_SHARE_READ, FILE_SHARE_WRITE.
// Errors: ERROR_INVALID_NAME when the name is not of that form; ERROR_FILE_NOT_FOUND when no device of
// that name is registered; ERROR_SHARING_VIOLATION when an open file of the device does not share
// what this one asks for, or this one does not share what an open file has; else the device's error.
uint32_t createFile(std::string_view name, uint32_t access, uint32_t share, bool overlapped, Handle& out);

// Sends the I/O control request `code` with `inLen` input bytes and room for `outLen` output bytes
// (the two buffers may be the same). Synchronous when the file was not opened overlapped or `ov` is
// null: the call returns when the device has answered, with the error of the request (0 for success)
// and *bytesReturned the device's count of returned bytes. That many output bytes are written, but
// never more than `outLen`: a count beyond it is a device answering in the count itself (the VxDs of
// the system's older platforms did) and is passed on as it came. Overlapped: 0 or the error when the device
// answered at once (the event is set then too), ERROR_IO_PENDING when it did not.
//
// `buffersOwner`, when given, is held by the request until it has completed and its output was
// copied, so a caller may leave a request pending without keeping its buffers itself.
//
// Errors besides the device's: ERROR_INVALID_HANDLE (not a device file, or closed);
// ERROR_DEVICE_NOT_CONNECTED (the device's backend has gone); ERROR_INVALID_PARAMETER (a buffer is
// null with a non-zero length, or `ov` still has a request in progress).
uint32_t deviceIoControl(Handle file, uint32_t code, const void* in, uint32_t inLen, void* out,
                         uint32_t outLen, uint32_t* bytesReturned, Overlapped* ov,
                         std::shared_ptr<void> buffersOwner = {});

// The outcome of the last request started with `ov`: its error (0 for success) with `bytes`, or
// ERROR_IO_INCOMPLETE while it runs and `wait` is false; with `wait` it blocks until the request
// completes. ERROR_INVALID_PARAMETER when `ov` never started a request. The outcome stays readable
// after the file was closed (a request cancelled by the close reports ERROR_OPERATION_ABORTED); `file`
// is not looked at.
uint32_t getOverlappedResult(Handle file, Overlapped& ov, uint32_t& bytes, bool wait);

// Asks the device to cancel every pending request of this file; each completes, as a rule with
// ERROR_OPERATION_ABORTED, or normally when it had already finished. ERROR_INVALID_HANDLE when
// `file` is not an open device file.
uint32_t cancelIo(Handle file);

// The I/O control code of a device type, function, transfer method and access (CTL_CODE).
constexpr uint32_t ctlCode(uint32_t deviceType, uint32_t function, uint32_t method, uint32_t access) {
    return deviceType << 16 | access << 14 | function << 2 | method;
}

}  // namespace plat
