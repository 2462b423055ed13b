// Slot checks, request completion and the control byte, which every change reaches synchronised with
// the interrupts: the service routine clears bits of the same byte.
#include "drivers/kivdcs/DcsRoutines.h"

namespace kivdcs {

using namespace nt;

namespace {

// The change one synchronised routine applies to a slot's control byte; it is passed by address,
// so it only has to live for the DcsSynchronize call.
struct ControlChange {
    volatile uint8_t* control;
    uint8_t set;
    uint8_t clear;
};

// The read and the write run with the service routines excluded, so a bit one of them clears
// between the two is not written back. Clear is applied before set: control 0x0D with clear 0x08
// and set 0 gives 0x05, and a bit in both masks ends up set.
BOOLEAN changeControl(void* context) {
    const auto* change = static_cast<const ControlChange*>(context);
    const uint8_t value = READ_REGISTER_UCHAR(change->control);
    WRITE_REGISTER_UCHAR(change->control, static_cast<uint8_t>((value & ~change->clear) | change->set));
    return TRUE;
}

}  // namespace

// Slot 0 (the system board) and numbers past kLastCardSlot are bad slots. A present card answers
// with its own status, which callers compare with kDcsSuccess.
uint16_t DcsCheckSlot(const DcsExtension* ext, uint32_t slot) {
    if (slot == 0 || slot > kLastCardSlot) return kDcsBadSlot;
    if (ext->slot[slot].present == 0) return kDcsEmptySlot;
    return ext->slot[slot].status;
}

// A slot number at or past kSlots, as cleanup passes, always takes the shared-lock path.
BOOLEAN DcsSynchronize(DcsExtension* ext, unsigned slot, PKSYNCHRONIZE_ROUTINE routine, void* context) {
    if (slot < kSlots && ext->interrupt[slot] != nullptr) {
        return KeSynchronizeExecution(ext->interrupt[slot], routine, context);
    }
    // A slot without a connected interrupt: the lock all the service routines share.
    KIRQL irql;
    KeAcquireSpinLock(&ext->interruptLock, &irql);
    const BOOLEAN result = routine(context);
    KeReleaseSpinLock(&ext->interruptLock, irql);
    return result;
}

// Every function not named here, the interrupt wait included, gets the wait's count.
ULONG DcsReturnedBy(ULONG function) {
    switch (function) {
        case DCS_REQUEST_BUFFER:
            return kReturnedRequestBuffer;
        case DCS_READ_WINDOW:
            return kReturnedReadWindow;
        case DCS_WRITE_WINDOW:
            return kReturnedWriteWindow;
        default:
            return kReturnedWait;
    }
}

// The IRP itself always succeeds; the driver's own outcome travels in the envelope's status.
void DcsComplete(IRP* irp, ULONG_PTR information) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

void DcsSetControlBits(DcsExtension* ext, unsigned slot, uint8_t bits) {
    ControlChange change{ext->slot[slot].control, bits, 0};
    DcsSynchronize(ext, slot, changeControl, &change);
}

void DcsClearControlBits(DcsExtension* ext, unsigned slot, uint8_t bits) {
    ControlChange change{ext->slot[slot].control, 0, bits};
    DcsSynchronize(ext, slot, changeControl, &change);
}

// Only the ready bit is tested, and the read is not synchronised with the service routine.
bool DcsCardReady(const DcsExtension* ext, unsigned slot) {
    return (READ_REGISTER_UCHAR(ext->slot[slot].control) & kControlReady) != 0;
}

}  // namespace kivdcs
