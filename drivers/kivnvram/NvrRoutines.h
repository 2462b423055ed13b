// The NVRAM driver's routines, across its source files.
#pragma once

#include "drivers/kivnvram/NvrSlot.h"
#include "platform/nt/Nt.h"

namespace kivnvram {

nt::NTSTATUS NvrCreate(nt::DEVICE_OBJECT* device, nt::IRP* irp);
nt::NTSTATUS NvrClose(nt::DEVICE_OBJECT* device, nt::IRP* irp);
nt::NTSTATUS NvrDeviceControl(nt::DEVICE_OBJECT* device, nt::IRP* irp);
void NvrUnload(nt::DRIVER_OBJECT* driver);

NvrGlobals* NvrGetGlobals(nt::DRIVER_OBJECT* driver);

// Finds the slots, reports their resources and maps them; always succeeds.
void NvrDiscover(nt::DRIVER_OBJECT* driver, NvrGlobals* globals);

// The one path that reads and writes NVRAM: `length` bytes at NVRAM offset `offset`, through the
// slot's access method. The caller holds the slot's lock and has checked the range.
void NvrTransfer(NvramSlot& slot, uint32_t offset, uint8_t* bytes, uint32_t length, bool write);

// Writes the area header and reads it back: 0x0100 when it reads back as written, else 0xC1F0. The
// caller holds the slot's lock.
uint16_t NvrWriteHeader(NvramSlot& slot);

}  // namespace kivnvram
