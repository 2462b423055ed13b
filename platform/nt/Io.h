// The I/O manager: device objects and their names, request completion, the StartIo queue, cancel,
// device DPCs, interrupts and resource reports.
#pragma once

#include "platform/nt/IoObjects.h"
#include "platform/nt/NtStatus.h"
#include "platform/nt/ResourceList.h"

namespace nt {

// Creates a device with a zeroed extension of `extensionSize` bytes and enters it under `deviceName`
// (e.g. "\Device\name"; null: unnamed). STATUS_OBJECT_NAME_COLLISION when the name is taken,
// STATUS_INSUFFICIENT_RESOURCES when the pool fails. The device is the driver's until IoDeleteDevice.
NTSTATUS IoCreateDevice(DRIVER_OBJECT* driverObject, ULONG extensionSize, const UNICODE_STRING* deviceName,
                        DEVICE_TYPE deviceType, ULONG characteristics, BOOLEAN exclusive,
                        DEVICE_OBJECT** deviceObject);
// Removes the device and its name; a DPC of it still queued is withdrawn and one running is waited for.
void IoDeleteDevice(DEVICE_OBJECT* deviceObject);
// "\DosDevices\NAME" (or "\??\NAME") → "\Device\name": what user mode opens as "\\.\NAME".
NTSTATUS IoCreateSymbolicLink(const UNICODE_STRING* linkName, const UNICODE_STRING* deviceName);
NTSTATUS IoDeleteSymbolicLink(const UNICODE_STRING* linkName);

// Per-driver memory that lives as long as the driver object (its "global" data), zeroed; one block per
// client id. STATUS_OBJECT_NAME_COLLISION when the id has one already.
NTSTATUS IoAllocateDriverObjectExtension(DRIVER_OBJECT* driverObject, const void* clientId, ULONG size,
                                         void** extension);
void* IoGetDriverObjectExtension(DRIVER_OBJECT* driverObject, const void* clientId);

inline IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp) {
    return &irp->StackLocation;
}
inline void IoMarkIrpPending(IRP* irp) {
    irp->StackLocation.Control |= SL_PENDING_RETURNED;
}
// Hands the request back to its caller; the driver must not touch it afterwards. A request that still
// has a cancel routine is a driver fault (the kernel stops).
void IoCompleteRequest(IRP* irp, UCHAR priorityBoost);

// StartIo: starts the packet at once when the device is idle, else queues it in arrival order.
// `cancelFunction` (may be null) becomes the packet's cancel routine.
void IoStartPacket(DEVICE_OBJECT* deviceObject, IRP* irp, ULONG* key, PDRIVER_CANCEL cancelFunction);
// Starts the next queued packet, or leaves the device idle. Called from inside StartIo it returns at
// once and the packet starts when StartIo has returned, so a long queue never nests StartIo calls.
void IoStartNextPacket(DEVICE_OBJECT* deviceObject, BOOLEAN cancelable);

// Cancel: the cancel spin lock guards every request's cancel state.
void IoAcquireCancelSpinLock(KIRQL* irql);
void IoReleaseCancelSpinLock(KIRQL irql);
// Sets the cancel routine atomically and returns the previous one.
PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL cancelRoutine);
// Marks the request cancelled and calls its cancel routine, if it has one, with the cancel spin lock
// held. TRUE when a routine was called.
BOOLEAN IoCancelIrp(IRP* irp);

// The device's DPC: IoRequestDpc queues it with the IRP and context as its arguments.
void IoInitializeDpcRequest(DEVICE_OBJECT* deviceObject, PIO_DPC_ROUTINE dpcRoutine);
void IoRequestDpc(DEVICE_OBJECT* deviceObject, IRP* irp, void* context);

// Connects `serviceRoutine` to the line behind `vector` (HalGetInterruptVector). The routine runs on
// the machine's interrupt delivery with `spinLock` (or the interrupt's own lock when null) held;
// KeSynchronizeExecution takes the same lock. STATUS_INVALID_PARAMETER for a vector that is no line,
// STATUS_INSUFFICIENT_RESOURCES when the line cannot be connected (taken, or refused by the machine).
NTSTATUS IoConnectInterrupt(KINTERRUPT** interruptObject, PKSERVICE_ROUTINE serviceRoutine,
                            void* serviceContext, KSPIN_LOCK* spinLock, ULONG vector, KIRQL irql,
                            KIRQL synchronizeIrql, KINTERRUPT_MODE interruptMode, BOOLEAN shareVector,
                            KAFFINITY processorEnableMask, BOOLEAN floatingSave);
// Disconnects, waiting for a service routine in progress.
void IoDisconnectInterrupt(KINTERRUPT* interruptObject);

// Records the resources of a driver (driverList) or a device (deviceList), replacing what it reported
// before; an empty list (no partial descriptors) withdraws them. *conflictDetected tells whether an
// exclusive resource overlaps one another owner holds; a conflicting report is not recorded.
NTSTATUS IoReportResourceUsage(const UNICODE_STRING* driverClassName, DRIVER_OBJECT* driverObject,
                               const CM_RESOURCE_LIST* driverList, ULONG driverListSize,
                               DEVICE_OBJECT* deviceObject, const CM_RESOURCE_LIST* deviceList,
                               ULONG deviceListSize, BOOLEAN overrideConflict, BOOLEAN* conflictDetected);

}  // namespace nt
