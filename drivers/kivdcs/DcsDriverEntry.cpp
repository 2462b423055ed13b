// Driver entry and unload of the communication driver.
#include "drivers/common/MachineProbe.h"
#include "drivers/kivdcs/DcsDriver.h"
#include "drivers/kivdcs/DcsRoutines.h"

namespace kivdcs {

using namespace nt;

namespace {

// The device name, and the link that user mode reaches as \\.\KIVDCS.
constexpr const WCHAR* kDeviceName = u"\\Device\\kivdcsdev";
constexpr const WCHAR* kLinkName = u"\\DosDevices\\KIVDCS";
constexpr ULONG kPoolTag = poolTag("Dcs ");

}  // namespace

NTSTATUS DriverEntry(DRIVER_OBJECT* driver, const UNICODE_STRING* /*registryPath*/) {
    // Allocated first and freed on every return path after it; discovery's resource report and
    // DcsInitWindows use it for the vector queries.
    auto* query =
        static_cast<DcsVectorQuery*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(DcsVectorQuery), kPoolTag));
    if (query == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

    UNICODE_STRING deviceName;
    UNICODE_STRING linkName;
    RtlInitUnicodeString(&deviceName, kDeviceName);
    RtlInitUnicodeString(&linkName, kLinkName);
    DEVICE_OBJECT* device = nullptr;
    NTSTATUS status =
        IoCreateDevice(driver, sizeof(DcsExtension), &deviceName, kDeviceType, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        ExFreePool(query);
        return status;
    }
    auto* ext = static_cast<DcsExtension*>(device->DeviceExtension);
    // Zeroed, so the slots, interrupts, waits, counts and firstSlot all start at 0.
    RtlZeroMemory(ext, sizeof *ext);
    ext->device = device;
    KeInitializeSpinLock(&ext->interruptLock);
    ExInitializeFastMutex(&ext->handleLock);
    // Ready before any interrupt is connected, though only a kept wait ever queues it.
    IoInitializeDpcRequest(device, DcsDpc);

    void* globals = nullptr;
    // The globals are keyed by kGlobalsId. A failure here or in creating the link deletes the
    // device before returning.
    status = IoAllocateDriverObjectExtension(driver, &kGlobalsId, sizeof(DcsGlobals), &globals);
    if (NT_SUCCESS(status)) status = IoCreateSymbolicLink(&linkName, &deviceName);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        ExFreePool(query);
        return status;
    }

    DcsDiscover(ext);
    // Windows are mapped and interrupts connected only after the resources are reported without a
    // conflict.
    if (!DcsReportResources(driver, ext, query, &status)) {
        // Nothing was mapped or connected yet; the link goes with the device it names.
        IoDeleteSymbolicLink(&linkName);
        IoDeleteDevice(device);
        ExFreePool(query);
        // A conflict leaves status at success, so it is returned as
        // STATUS_DEVICE_CONFIGURATION_ERROR.
        return NT_SUCCESS(status) ? STATUS_DEVICE_CONFIGURATION_ERROR : status;
    }
    DcsInitWindows(ext, query);
    ExFreePool(query);

    driver->MajorFunction[IRP_MJ_CREATE] = DcsCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DcsClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DcsCleanup;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DcsDeviceControl;
    driver->DriverStartIo = DcsStartIo;
    driver->DriverUnload = DcsUnload;
    // Buffered I/O puts the envelope in SystemBuffer for the dispatch routines.
    // DO_DEVICE_INITIALIZING is cleared last, so opens get through only after every routine is
    // set.
    device->Flags |= DO_BUFFERED_IO;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

void DcsUnload(DRIVER_OBJECT* driver) {
    DEVICE_OBJECT* device = driver->DeviceObject;
    auto* ext = static_cast<DcsExtension*>(device->DeviceExtension);
    // Interrupts are disconnected before the windows are unmapped, because the service routine
    // writes the control byte.
    for (KINTERRUPT*& interrupt : ext->interrupt) {
        if (interrupt != nullptr) IoDisconnectInterrupt(interrupt);
        interrupt = nullptr;
    }
    kivdrv::withdrawResourcesAndLink(driver, kLinkName);
    for (DcsSlot& slot : ext->slot) {
        // The window and the control byte are separate mappings, each unmapped with its own
        // length. Slots that were never mapped still hold nullptr from the zeroed extension.
        if (slot.window != nullptr) MmUnmapIoSpace(const_cast<uint8_t*>(slot.window), kWindowSize);
        if (slot.control != nullptr) MmUnmapIoSpace(const_cast<uint8_t*>(slot.control), 1);
        slot.window = nullptr;
        slot.control = nullptr;
    }
    IoDeleteDevice(device);
}

}  // namespace kivdcs
