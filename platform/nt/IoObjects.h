// The objects a driver sees: its driver object, the device objects it creates, the file objects opened
// on them, I/O request packets with their one stack location, DPC objects, and the locks. Fields named
// as an NT driver names them are the driver's to read and write as such a driver would; the `State` and
// `Request` pointers are the kernel's bookkeeping and not for drivers.
#pragma once

#include "platform/nt/NtTypes.h"

namespace nt {

struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct FILE_OBJECT;
struct IRP;
struct KDPC;
// An interrupt connected to a line of the simulated machine (IoConnectInterrupt); opaque to drivers.
struct KINTERRUPT;

namespace detail {
class DriverState;
class DeviceState;
class IoRequest;
class DpcQueue;
}  // namespace detail

using PDRIVER_INITIALIZE = NTSTATUS (*)(DRIVER_OBJECT* driverObject, const UNICODE_STRING* registryPath);
using PDRIVER_DISPATCH = NTSTATUS (*)(DEVICE_OBJECT* deviceObject, IRP* irp);
using PDRIVER_STARTIO = void (*)(DEVICE_OBJECT* deviceObject, IRP* irp);
using PDRIVER_UNLOAD = void (*)(DRIVER_OBJECT* driverObject);
// Called with the cancel spin lock held; the routine releases it (IoReleaseCancelSpinLock with the
// IRP's CancelIrql).
using PDRIVER_CANCEL = void (*)(DEVICE_OBJECT* deviceObject, IRP* irp);
using PKSERVICE_ROUTINE = BOOLEAN (*)(KINTERRUPT* interrupt, void* serviceContext);
using PKSYNCHRONIZE_ROUTINE = BOOLEAN (*)(void* synchronizeContext);
using PKDEFERRED_ROUTINE = void (*)(KDPC* dpc, void* deferredContext, void* systemArgument1,
                                    void* systemArgument2);
using PIO_DPC_ROUTINE = void (*)(KDPC* dpc, DEVICE_OBJECT* deviceObject, IRP* irp, void* context);

// A spin lock: one word, zero when free. Lives in driver memory (a device extension), so it needs no
// construction beyond KeInitializeSpinLock.
using KSPIN_LOCK = ULONG;

// A sleeping lock of the kernel's threads (ExAcquireFastMutex); one word, zero when free.
struct FAST_MUTEX {
    ULONG Word;
};

// A deferred procedure call. Queued at most once at a time: inserting it while it is queued does
// nothing. It leaves the queue just before its routine runs, so the routine may queue it again.
struct KDPC {
    PKDEFERRED_ROUTINE DeferredRoutine;
    void* DeferredContext;
    void* SystemArgument1;
    void* SystemArgument2;
    ULONG Inserted;
    detail::DpcQueue* Queue;
};

struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG_PTR Information;
};

struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            void* Type3InputBuffer;
        } DeviceIoControl;
        struct {
            ULONG Options;
            USHORT FileAttributes;
            USHORT ShareAccess;
        } Create;
    } Parameters;
    DEVICE_OBJECT* DeviceObject;
    FILE_OBJECT* FileObject;
};

// An I/O request packet. Every request goes straight to the driver that owns the device, so it carries
// one stack location. With METHOD_BUFFERED the system buffer holds max(input, output) bytes, the input
// copied in; at completion IoStatus.Information bytes of it go back to the caller's output buffer.
struct IRP {
    union {
        void* SystemBuffer;
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    // Set (under the cancel spin lock) once someone asked to cancel the request.
    BOOLEAN Cancel;
    KIRQL CancelIrql;
    // Exchanged atomically by IoSetCancelRoutine.
    PDRIVER_CANCEL CancelRoutine;
    void* UserBuffer;
    struct {
        struct {
            void* DriverContext[4];
        } Overlay;
    } Tail;
    IO_STACK_LOCATION StackLocation;
    detail::IoRequest* Request;
};

struct FILE_OBJECT {
    DEVICE_OBJECT* DeviceObject;
    void* FsContext;
    void* FsContext2;
};

struct DEVICE_OBJECT {
    DRIVER_OBJECT* DriverObject;
    // The driver's next device (the driver object's list).
    DEVICE_OBJECT* NextDevice;
    // The packet StartIo is working on (IoStartPacket / IoStartNextPacket).
    IRP* CurrentIrp;
    ULONG Flags;
    ULONG Characteristics;
    DEVICE_TYPE DeviceType;
    // DeviceExtensionSize bytes, zeroed, aligned for any type.
    void* DeviceExtension;
    // The device's DPC (IoInitializeDpcRequest / IoRequestDpc).
    KDPC Dpc;
    detail::DeviceState* State;
};

struct DRIVER_OBJECT {
    DEVICE_OBJECT* DeviceObject;
    UNICODE_STRING DriverName;
    PDRIVER_STARTIO DriverStartIo;
    PDRIVER_UNLOAD DriverUnload;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
    detail::DriverState* State;
};

}  // namespace nt
