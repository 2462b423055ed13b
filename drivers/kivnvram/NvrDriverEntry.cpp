// Driver entry and unload of the NVRAM driver.
#include "drivers/common/MachineProbe.h"
#include "drivers/kivnvram/NvrDriver.h"
#include "drivers/kivnvram/NvrRoutines.h"

namespace kivnvram {

using namespace nt;

namespace {

// The symbolic link below makes this device reachable from user mode as \\.\KIVNVRAM.
constexpr const WCHAR* kDeviceName = u"\\Device\\nvramdev";
constexpr const WCHAR* kLinkName = u"\\DosDevices\\KIVNVRAM";
constexpr ULONG kExtensionSize = 24;
constexpr ULONG kIdBlockSize = 24;

}  // namespace

// The extension is keyed by the address of kGlobalsId, the same key DriverEntry allocates it with.
NvrGlobals* NvrGetGlobals(DRIVER_OBJECT* driver) {
    return static_cast<NvrGlobals*>(IoGetDriverObjectExtension(driver, &kGlobalsId));
}

// The id block is taken first, and each failure path frees it before returning. The mutexes are
// set up and the hardware is discovered before the dispatch routines are installed. The device is
// marked ready last, after buffered I/O is chosen.
NTSTATUS DriverEntry(DRIVER_OBJECT* driver, const UNICODE_STRING* /*registryPath*/) {
    auto* idBlock = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, kIdBlockSize, poolTag("Ddk ")));
    if (idBlock == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    void* globals = nullptr;
    if (!NT_SUCCESS(IoAllocateDriverObjectExtension(driver, &kGlobalsId, sizeof(NvrGlobals), &globals))) {
        ExFreePool(idBlock);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* g = static_cast<NvrGlobals*>(globals);
    g->idBlock = idBlock;
    ExInitializeFastMutex(&g->idLock);
    for (NvramSlot& slot : g->slots) ExInitializeFastMutex(&slot.lock);

    UNICODE_STRING deviceName;
    UNICODE_STRING linkName;
    RtlInitUnicodeString(&deviceName, kDeviceName);
    RtlInitUnicodeString(&linkName, kLinkName);
    DEVICE_OBJECT* device = nullptr;
    if (!NT_SUCCESS(IoCreateDevice(driver, kExtensionSize, &deviceName, kDeviceType, 0, FALSE, &device))) {
        ExFreePool(idBlock);
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    if (!NT_SUCCESS(IoCreateSymbolicLink(&linkName, &deviceName))) {
        IoDeleteDevice(device);
        ExFreePool(idBlock);
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }

    NvrDiscover(driver, g);

    driver->MajorFunction[IRP_MJ_CREATE] = NvrCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = NvrClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = NvrDeviceControl;
    driver->DriverUnload = NvrUnload;
    device->Flags |= DO_BUFFERED_IO;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// Withdraws the resource report and the link first. It then unmaps each mapped slot with the
// length recorded at mapping, frees the id block and deletes the device.
void NvrUnload(DRIVER_OBJECT* driver) {
    NvrGlobals* g = NvrGetGlobals(driver);
    kivdrv::withdrawResourcesAndLink(driver, kLinkName);
    for (NvramSlot& slot : g->slots) {
        if (slot.mapped != nullptr) MmUnmapIoSpace(const_cast<uint8_t*>(slot.mapped), slot.mappedLength);
        slot.mapped = nullptr;
    }
    ExFreePool(g->idBlock);
    g->idBlock = nullptr;
    IoDeleteDevice(driver->DeviceObject);
}

}  // namespace kivnvram
