// The I/O manager's services to drivers.
#include "platform/nt/Io.h"

#include <atomic>
#include <string>

#include "platform/nt/DeviceState.h"
#include "platform/nt/DriverState.h"
#include "platform/nt/Ex.h"
#include "platform/nt/IoRequest.h"
#include "platform/nt/Ke.h"
#include "platform/nt/KernelState.h"
#include "platform/nt/WordLock.h"

namespace nt {

namespace {

// Bug check codes of driver faults the kernel catches.
constexpr ULONG kCompletedWithCancelRoutine = 0x00000048;
constexpr ULONG kCompletedTwice = 0x00000044;

// UNICODE_STRING lengths are bytes, so Length 12 gives a 6-character view; a null string or buffer
// gives an empty view.
std::u16string_view view(const UNICODE_STRING* s) {
    if (s == nullptr || s->Buffer == nullptr) return {};
    return {s->Buffer, s->Length / sizeof(WCHAR)};
}

// Adapts the generic DPC signature to the device form: the DPC's context is the device object and
// its first argument the IRP, and the driver's routine is the one stored by
// IoInitializeDpcRequest.
void ioDpcTrampoline(KDPC* dpc, void* deferredContext, void* argument1, void* argument2) {
    auto* device = static_cast<DEVICE_OBJECT*>(deferredContext);
    device->State->dpcRoutine(dpc, device, static_cast<IRP*>(argument1), argument2);
}

}  // namespace

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driverObject, ULONG extensionSize, const UNICODE_STRING* deviceName,
                        DEVICE_TYPE deviceType, ULONG characteristics, BOOLEAN exclusive,
                        DEVICE_OBJECT** deviceObject) {
    *deviceObject = nullptr;
    detail::DriverState* driver = driverObject->State;
    detail::KernelState& kernel = driver->kernel();
    // The extension is allocated zeroed before the device exists, so a pool failure leaves nothing
    // to undo.
    void* extension = nullptr;
    if (extensionSize > 0) {
        extension = kernel.pool().allocate(extensionSize, poolTag("Devx"), true);
        if (extension == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    }
    detail::DeviceState* device = driver->addDevice(std::u16string(view(deviceName)));
    // Unnamed devices skip the name table; on a taken name both the new device and its extension
    // are undone before returning.
    if (!device->name().empty() && !kernel.names().addDevice(device->name(), device)) {
        driver->removeDevice(device);
        if (extension != nullptr) kernel.pool().free(extension);
        return STATUS_OBJECT_NAME_COLLISION;
    }
    DEVICE_OBJECT* object = device->object();
    object->DeviceExtension = extension;
    object->DeviceType = deviceType;
    object->Characteristics = characteristics;
    // The device starts marked as initializing; the driver clears the flag itself.
    object->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
    *deviceObject = object;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(DEVICE_OBJECT* deviceObject) {
    if (deviceObject == nullptr) return;
    // Deletion is left to the kernel, which removes the name and handles the device's DPC.
    deviceObject->State->kernel().deleteDevice(deviceObject->State);
}

NTSTATUS IoCreateSymbolicLink(const UNICODE_STRING* linkName, const UNICODE_STRING* deviceName) {
    // Both names must be non-empty; a taken link name is a collision.
    if (view(linkName).empty() || view(deviceName).empty()) return STATUS_OBJECT_NAME_INVALID;
    return detail::currentKernel().names().addLink(view(linkName), view(deviceName))
               ? STATUS_SUCCESS
               : STATUS_OBJECT_NAME_COLLISION;
}

NTSTATUS IoDeleteSymbolicLink(const UNICODE_STRING* linkName) {
    return detail::currentKernel().names().removeLink(view(linkName)) ? STATUS_SUCCESS
                                                                      : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS IoAllocateDriverObjectExtension(DRIVER_OBJECT* driverObject, const void* clientId, ULONG size,
                                         void** extension) {
    *extension = nullptr;
    detail::DriverState* driver = driverObject->State;
    // The first check spares an allocation; addExtension checks again under the driver's lock,
    // catching an id added meanwhile, and the block is then freed.
    if (driver->extension(clientId) != nullptr) return STATUS_OBJECT_NAME_COLLISION;
    void* block = driver->kernel().pool().allocate(size, poolTag("Drvx"), true);
    if (block == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    if (!driver->addExtension(clientId, block)) {
        driver->kernel().pool().free(block);
        return STATUS_OBJECT_NAME_COLLISION;
    }
    *extension = block;
    return STATUS_SUCCESS;
}

void* IoGetDriverObjectExtension(DRIVER_OBJECT* driverObject, const void* clientId) {
    return driverObject->State->extension(clientId);
}

void IoCompleteRequest(IRP* irp, UCHAR /*priorityBoost*/) {
    // The cancel routine is read atomically, since IoSetCancelRoutine may exchange it on another
    // thread.
    if (std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).load() != nullptr) {
        KeBugCheckEx(kCompletedWithCancelRoutine, reinterpret_cast<ULONG_PTR>(irp), 0, 0, 0);
    }
    detail::IoRequest* request = irp->Request;
    if (request == nullptr) KeBugCheckEx(kCompletedTwice, reinterpret_cast<ULONG_PTR>(irp), 0, 0, 0);
    // Clearing Request before completing makes a second call on the same IRP find null and stop
    // the kernel.
    irp->Request = nullptr;
    request->complete();
}

void IoStartPacket(DEVICE_OBJECT* deviceObject, IRP* irp, ULONG* /*key*/, PDRIVER_CANCEL cancelFunction) {
    // The cancel routine is set before queueing, so the packet can be cancelled while it waits.
    if (cancelFunction != nullptr) IoSetCancelRoutine(irp, cancelFunction);
    deviceObject->State->queue().startPacket(deviceObject, irp);
}

void IoStartNextPacket(DEVICE_OBJECT* deviceObject, BOOLEAN /*cancelable*/) {
    deviceObject->State->queue().startNext(deviceObject);
}

void IoAcquireCancelSpinLock(KIRQL* irql) {
    detail::WordLock::acquire(detail::currentKernel().cancelLock());
    // The cancel lock is one kernel word taken as a WordLock; the IRQL reported is always
    // PASSIVE_LEVEL.
    if (irql != nullptr) *irql = PASSIVE_LEVEL;
}

void IoReleaseCancelSpinLock(KIRQL /*irql*/) {
    detail::WordLock::release(detail::currentKernel().cancelLock());
}

PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL cancelRoutine) {
    return std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).exchange(cancelRoutine);
}

BOOLEAN IoCancelIrp(IRP* irp) {
    KIRQL irql = PASSIVE_LEVEL;
    IoAcquireCancelSpinLock(&irql);
    irp->Cancel = TRUE;
    // Exchanging with null claims the routine: if the driver clears it at the same time, only one
    // side gets it, so it is called at most once.
    const PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (routine == nullptr) {
        // With no routine the lock is released here; otherwise the routine releases it.
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    irp->CancelIrql = irql;
    routine(irp->StackLocation.DeviceObject, irp);  // releases the cancel spin lock
    return TRUE;
}

void IoInitializeDpcRequest(DEVICE_OBJECT* deviceObject, PIO_DPC_ROUTINE dpcRoutine) {
    deviceObject->State->dpcRoutine = dpcRoutine;
    KeInitializeDpc(&deviceObject->Dpc, ioDpcTrampoline, deviceObject);
    // The DPC's context is the device object, which the trampoline turns back into the device
    // routine, and it queues on the kernel's DPC queue.
    deviceObject->Dpc.Queue = &deviceObject->State->kernel().dpcs();
}

void IoRequestDpc(DEVICE_OBJECT* deviceObject, IRP* irp, void* context) {
    KeInsertQueueDpc(&deviceObject->Dpc, irp, context);
}

NTSTATUS IoConnectInterrupt(KINTERRUPT** interruptObject, PKSERVICE_ROUTINE serviceRoutine,
                            void* serviceContext, KSPIN_LOCK* spinLock, ULONG vector, KIRQL /*irql*/,
                            KIRQL /*synchronizeIrql*/, KINTERRUPT_MODE /*interruptMode*/,
                            BOOLEAN /*shareVector*/, KAFFINITY /*processorEnableMask*/,
                            BOOLEAN /*floatingSave*/) {
    // Only the vector, routine, context and lock are used; IRQL, mode, sharing, affinity and
    // floating-point arguments are ignored.
    return detail::currentKernel().connectInterrupt(interruptObject, serviceRoutine, serviceContext, spinLock,
                                                    vector);
}

void IoDisconnectInterrupt(KINTERRUPT* interruptObject) {
    if (interruptObject == nullptr) return;
    interruptObject->Kernel->disconnectInterrupt(interruptObject);
}

NTSTATUS IoReportResourceUsage(const UNICODE_STRING* /*driverClassName*/, DRIVER_OBJECT* driverObject,
                               const CM_RESOURCE_LIST* driverList, ULONG driverListSize,
                               DEVICE_OBJECT* deviceObject, const CM_RESOURCE_LIST* deviceList,
                               ULONG deviceListSize, BOOLEAN overrideConflict, BOOLEAN* conflictDetected) {
    if (conflictDetected != nullptr) *conflictDetected = FALSE;
    detail::ResourceArbiter& arbiter = detail::currentKernel().resources();
    std::vector<ResourceClaim> claims;
    const void* owner = nullptr;
    // A driver list wins when both lists are given; the owner is then the driver object, otherwise
    // the device object, and a null owner or a list that fails to parse is invalid.
    if (driverList != nullptr) {
        if (!detail::ResourceArbiter::parse(driverList, driverListSize, claims))
            return STATUS_INVALID_PARAMETER;
        owner = driverObject;
    } else if (deviceList != nullptr) {
        if (!detail::ResourceArbiter::parse(deviceList, deviceListSize, claims))
            return STATUS_INVALID_PARAMETER;
        owner = deviceObject;
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    if (owner == nullptr) return STATUS_INVALID_PARAMETER;
    const bool conflict = arbiter.report(owner, std::move(claims));
    // The arbiter reports whether the claims conflict; the call still returns success either way.
    if (conflict && conflictDetected != nullptr) *conflictDetected = TRUE;
    (void)overrideConflict;  // a conflicting report is never recorded; the driver decides what it means
    return STATUS_SUCCESS;
}

}  // namespace nt
