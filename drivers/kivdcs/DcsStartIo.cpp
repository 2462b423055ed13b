// StartIo: the functions that touch the window run here one at a time, each synchronised with the
// slot's interrupt so that the control byte and the window copy never race the service routine.
#include "contracts/DcsRequests.h"
#include "drivers/kivdcs/DcsRoutines.h"
#include "drivers/kivdcs/DcsTables.h"

namespace kivdcs {

using namespace nt;
using kivdrv::EnvelopeView;

namespace {

// Synchronised routines: their request is the extension's current one.
struct Current {
    DcsExtension* ext;
    unsigned slot;
    EnvelopeView envelope;
    // The wait routine kept the request (read by StartIo after the routine, never from the shared flag).
    bool kept;
};

volatile uint8_t* controlOf(const Current& c) {
    return c.ext->slot[c.slot].control;
}

// Bits 0 and 3 both set: the host had asked for the card's buffer; taking the window ends that.
void endRequest(volatile uint8_t* control) {
    const uint8_t value = READ_REGISTER_UCHAR(control);
    if ((value & (kControlRequest | kControlEnable)) == (kControlRequest | kControlEnable)) {
        WRITE_REGISTER_UCHAR(control, static_cast<uint8_t>(value & ~(kControlRequest | kControlEnable)));
    }
}

BOOLEAN requestRoutine(void* context) {
    auto* c = static_cast<Current*>(context);
    volatile uint8_t* control = controlOf(*c);
    WRITE_REGISTER_UCHAR(control, static_cast<uint8_t>(READ_REGISTER_UCHAR(control) | kControlRequest));
    c->envelope.setStatus(kDcsSuccess);
    return TRUE;
}

BOOLEAN readRoutine(void* context) {
    auto* c = static_cast<Current*>(context);
    volatile uint8_t* control = controlOf(*c);
    if ((READ_REGISTER_UCHAR(control) & kControlReady) == 0) {
        c->envelope.setStatus(kDcsNotReady);  // the answer's image stays the caller's own
        return TRUE;
    }
    endRequest(control);
    volatile uint8_t* window = c->ext->slot[c->slot].window;
    uint8_t* image = c->envelope.data(offsetof(DcsReadWindowData, image));
    for (const WindowRange& range : kTransferredRanges) {
        READ_REGISTER_BUFFER_UCHAR(window + range.first, image + range.first, range.length);
    }
    image[kControlOffset] = READ_REGISTER_UCHAR(control);
    c->envelope.setStatus(kDcsSuccess);
    return TRUE;
}

BOOLEAN writeRoutine(void* context) {
    auto* c = static_cast<Current*>(context);
    volatile uint8_t* control = controlOf(*c);
    endRequest(control);
    volatile uint8_t* window = c->ext->slot[c->slot].window;
    const uint8_t* image = c->envelope.data(offsetof(DcsWriteWindowData, image));
    for (const WindowRange& range : kTransferredRanges) {
        WRITE_REGISTER_BUFFER_UCHAR(window + range.first, image + range.first, range.length);
    }
    // Write first: the card takes the image; then enable.
    WRITE_REGISTER_UCHAR(control, static_cast<uint8_t>(READ_REGISTER_UCHAR(control) | kControlWrite));
    WRITE_REGISTER_UCHAR(control, static_cast<uint8_t>(READ_REGISTER_UCHAR(control) | kControlEnable));
    c->envelope.setStatus(kDcsSuccess);  // also when the card is not ready
    return TRUE;
}

BOOLEAN waitRoutine(void* context) {
    auto* c = static_cast<Current*>(context);
    DcsExtension* ext = c->ext;
    ext->waitPending = 0;
    if ((READ_REGISTER_UCHAR(controlOf(*c)) & kControlReady) != 0) {
        c->envelope.setStatus(kDcsSuccess);
        return TRUE;
    }
    c->envelope.setStatus(kDcsNotReady);
    if (ext->waitingIrp[c->slot] == nullptr) {
        ext->waitingIrp[c->slot] = ext->currentIrp;
        ext->waitPending = 1;
        c->kept = true;
    }
    return TRUE;
}

struct Forget {
    DcsExtension* ext;
    IRP* irp;
};

BOOLEAN forgetWait(void* context) {
    auto* f = static_cast<Forget*>(context);
    for (IRP*& waiting : f->ext->waitingIrp) {
        if (waiting == f->irp) waiting = nullptr;
    }
    return TRUE;
}

}  // namespace

void DcsStartIo(DEVICE_OBJECT* device, IRP* irp) {
    auto* ext = static_cast<DcsExtension*>(device->DeviceExtension);
    const ULONG function =
        (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode >> 2) & 0xFFF;
    Current current{ext, 0, EnvelopeView(irp->AssociatedIrp.SystemBuffer), false};
    const uint32_t slot = current.envelope.loadData<uint32_t>(0);
    const uint16_t check = DcsCheckSlot(ext, slot);
    bool kept = false;
    bool cancelled = false;
    if (check != kDcsSuccess) {
        current.envelope.setStatus(check);
    } else {
        current.slot = slot;
        ext->currentIrp = irp;
        ext->currentBuffer = irp->AssociatedIrp.SystemBuffer;
        switch (function) {
            case DCS_REQUEST_BUFFER:
                DcsSynchronize(ext, slot, requestRoutine, &current);
                break;
            case DCS_READ_WINDOW:
                DcsSynchronize(ext, slot, readRoutine, &current);
                break;
            case DCS_WRITE_WINDOW:
                DcsSynchronize(ext, slot, writeRoutine, &current);
                break;
            case DCS_WAIT_INTERRUPT: {
                // The waiting table changes under the cancel spin lock, so a cancel either finds the
                // request with its cancel routine set, or is seen here.
                KIRQL irql;
                IoAcquireCancelSpinLock(&irql);
                DcsSynchronize(ext, slot, waitRoutine, &current);
                kept = current.kept;
                if (kept) {
                    if (irp->Cancel) {
                        Forget forget{ext, irp};
                        DcsSynchronize(ext, slot, forgetWait, &forget);
                        kept = false;
                        cancelled = true;
                    } else {
                        IoSetCancelRoutine(irp, DcsCancelWait);
                    }
                }
                IoReleaseCancelSpinLock(irql);
                break;
            }
            default:
                break;
        }
        ext->currentIrp = nullptr;
        ext->currentBuffer = nullptr;
    }
    if (cancelled) {
        irp->IoStatus.Status = STATUS_CANCELLED;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    } else if (!kept) {
        DcsComplete(irp, DcsReturnedBy(function));
    }
    IoStartNextPacket(device, TRUE);
}

}  // namespace kivdcs
