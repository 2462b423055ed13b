// The communication driver's routines, across its source files.
#pragma once

#include "drivers/common/EnvelopeView.h"
#include "drivers/kivdcs/DcsExtension.h"
#include "platform/nt/Nt.h"

namespace kivdcs {

// Dispatch, StartIo, interrupt, DPC, cancel, unload.
nt::NTSTATUS DcsCreate(nt::DEVICE_OBJECT* device, nt::IRP* irp);
nt::NTSTATUS DcsClose(nt::DEVICE_OBJECT* device, nt::IRP* irp);
nt::NTSTATUS DcsCleanup(nt::DEVICE_OBJECT* device, nt::IRP* irp);
nt::NTSTATUS DcsDeviceControl(nt::DEVICE_OBJECT* device, nt::IRP* irp);
void DcsStartIo(nt::DEVICE_OBJECT* device, nt::IRP* irp);
nt::BOOLEAN DcsIsr(nt::KINTERRUPT* interrupt, void* context);
void DcsDpc(nt::KDPC* dpc, nt::DEVICE_OBJECT* device, nt::IRP* irp, void* context);
void DcsCancelWait(nt::DEVICE_OBJECT* device, nt::IRP* irp);
void DcsUnload(nt::DRIVER_OBJECT* driver);

// Start.
void DcsDiscover(DcsExtension* ext);
// False when the report conflicts (or its list cannot be made: *status then says why).
bool DcsReportResources(nt::DRIVER_OBJECT* driver, DcsExtension* ext, DcsVectorQuery* query,
                        nt::NTSTATUS* status);
void DcsInitWindows(DcsExtension* ext, DcsVectorQuery* query);

// 0x0100, or why the slot cannot serve a request.
uint16_t DcsCheckSlot(const DcsExtension* ext, uint32_t slot);
// Runs `routine` synchronised with the slot's interrupt (the shared lock when it has none).
nt::BOOLEAN DcsSynchronize(DcsExtension* ext, unsigned slot, nt::PKSYNCHRONIZE_ROUTINE routine,
                           void* context);
// The bytes returned by the functions that go through StartIo (1, 2, 3, 14).
nt::ULONG DcsReturnedBy(nt::ULONG function);
// Request completion with success and `information` bytes returned.
void DcsComplete(nt::IRP* irp, nt::ULONG_PTR information);

// Functions answered in the caller's thread.
nt::ULONG DcsReset(DcsExtension* ext, kivdrv::EnvelopeView& envelope);
nt::ULONG DcsPower(nt::DEVICE_OBJECT* device, DcsExtension* ext, kivdrv::EnvelopeView& envelope);
nt::ULONG DcsSlotInfo(DcsExtension* ext, kivdrv::EnvelopeView& envelope);
nt::ULONG DcsSlotTable(DcsExtension* ext, kivdrv::EnvelopeView& envelope);
nt::ULONG DcsOpen(DcsExtension* ext, kivdrv::EnvelopeView& envelope);
nt::ULONG DcsBoardInfo(kivdrv::EnvelopeView& envelope);

// Control byte changes, each synchronised with the interrupts.
void DcsSetControlBits(DcsExtension* ext, unsigned slot, uint8_t bits);
void DcsClearControlBits(DcsExtension* ext, unsigned slot, uint8_t bits);
bool DcsCardReady(const DcsExtension* ext, unsigned slot);

}  // namespace kivdcs
