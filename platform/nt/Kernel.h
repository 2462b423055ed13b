// The kernel layer of one machine (platform/nt/MachineBus.h; the simulated terminal's is sim::Machine):
// it loads the machine's kernel-mode drivers (their DriverEntry), gives them the kernel services
// (platform/nt/Nt.h) on the machine's buses, lines and memory, and is the way user mode reaches their
// devices.
//
// User side, as the device namespace calls it (and tests do):
//   FileRef file;
//   openDevice("\\\\.\\KIVDCS", file);              // IRP_MJ_CREATE through the "\DosDevices\KIVDCS" link
//   deviceIoControl(file, code, in, inLength, out, outLength, &bytes, completion);
//   cancelIo(file);                                // IoCancelIrp on each request outstanding on the file
//   close(file);                                   // IRP_MJ_CLEANUP, cancel, wait, IRP_MJ_CLOSE
// Requests are METHOD_BUFFERED only: the driver works on a system buffer of max(in, out) bytes holding
// the input (the rest zero); when the request completes with a status that is not an error, only its
// IoStatus.Information bytes (at most outLength) are copied to `out`, and *bytesReturned says how many.
// Everything else in `out` keeps what the caller had there.
//
// deviceIoControl without a completion waits until the driver completes the request and returns its
// status. With a completion it returns either the final status (the request completed before the
// dispatch routine returned; the completion is not called) or STATUS_PENDING, and then the completion
// is called exactly once, from the completing context (a driver's DPC, cancel routine or another
// request's thread), possibly before deviceIoControl itself has returned. Until then `out` must stay
// valid. A completion only records the outcome and wakes its owner; it must not call this kernel.
// close() returns after every request of the file has completed (completions included). Every user-side
// function may be called from any thread.
//
// Simulation control (hosts and tests): DPCs on a thread of the kernel or, with manualDpcs, only in
// runDpcs(); pool failure injection; resource conflicts; counters of mappings, pool blocks and delays.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/nt/IoCompletion.h"
#include "platform/nt/MachineBus.h"
#include "platform/nt/Nt.h"
#include "platform/nt/ResourceClaim.h"

namespace nt {

namespace detail {
class KernelState;
class File;
class IoRequest;
}  // namespace detail

// An open file on the user side; opaque.
using FileRef = std::shared_ptr<detail::File>;

class Kernel {
  public:
    struct Options {
        // DPCs run only in runDpcs(), in the caller's thread (tests decide when deferred work runs).
        bool manualDpcs = false;
    };

    // `machine` is borrowed and must outlive the kernel.
    explicit Kernel(MachineBus& machine);
    Kernel(MachineBus& machine, Options options);
    // Closes every file still open, unloads every driver, stops DPCs and disconnects what is left.
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    MachineBus& machine() const;

    // ---- drivers ----
    // Makes a driver object named `driverName` (e.g. "\Driver\kivdcs") and calls `entry` with the
    // service key path. On failure the driver is gone again (devices it left are deleted).
    // STATUS_OBJECT_NAME_COLLISION when a driver of that name is loaded.
    NTSTATUS loadDriver(std::string_view driverName, PDRIVER_INITIALIZE entry,
                        std::string_view registryPath = {});
    // Calls the driver's unload routine and removes it. STATUS_OBJECT_NAME_NOT_FOUND when not loaded,
    // STATUS_INVALID_DEVICE_STATE while a file is open on one of its devices,
    // STATUS_INVALID_DEVICE_REQUEST when it has no unload routine.
    NTSTATUS unloadDriver(std::string_view driverName);
    bool driverLoaded(std::string_view driverName) const;

    // ---- user side ----
    // STATUS_OBJECT_NAME_NOT_FOUND when no link reaches a device, STATUS_ACCESS_DENIED for a second
    // open of an exclusive device, or the driver's create status.
    NTSTATUS openDevice(std::string_view win32Name, FileRef& file);
    // STATUS_INVALID_HANDLE for a null file, STATUS_FILE_CLOSED once close() began,
    // STATUS_NOT_IMPLEMENTED for a code that is not METHOD_BUFFERED, STATUS_INVALID_PARAMETER for a
    // null buffer with a length.
    NTSTATUS deviceIoControl(const FileRef& file, ULONG code, const void* in, ULONG inLength, void* out,
                             ULONG outLength, ULONG* bytesReturned, IoCompletion completion = {});
    void cancelIo(const FileRef& file);
    // STATUS_INVALID_HANDLE when the file is null or closed already.
    NTSTATUS close(const FileRef& file);

    // ---- simulation control ----
    size_t runDpcs();
    // Threaded DPCs: waits (real time) until none is queued or running.
    bool waitDpcsIdle(uint32_t realTimeoutMs);
    // The next `after` pool allocations succeed, the `count` after them fail.
    void failPoolAllocations(uint32_t after, uint32_t count);
    size_t poolBlocksInUse() const;
    // Every resource report conflicts while on.
    void forceResourceConflict(bool on);
    // Resources another owner holds (a report that overlaps an exclusive one of them conflicts).
    void reserveResource(const ResourceClaim& claim);
    std::vector<ResourceClaim> resourceClaims(std::string_view driverName) const;
    size_t ioSpaceMappings() const;
    // Whether a user-mode name reaches a device.
    bool nameResolves(std::string_view win32Name) const;
    // KeDelayExecutionThread calls begun so far; a test steps the clock once a wait has begun.
    uint64_t delaysBegun() const;
    bool waitForDelays(uint64_t count, uint32_t realTimeoutMs) const;

  private:
    NTSTATUS issue(const std::shared_ptr<detail::IoRequest>& request, bool partOfClose, ULONG* bytesReturned);

    std::unique_ptr<detail::KernelState> state_;
};

}  // namespace nt
