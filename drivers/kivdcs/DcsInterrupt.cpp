// The interrupt service routine, the DPC that completes kept waits, and the waits' cancel routine.
#include "drivers/kivdcs/DcsRoutines.h"

namespace kivdcs {

using namespace nt;

namespace {

// Waits are collected under the interrupt lock and completed by the DPC after every lock is
// dropped. taken has one entry per slot, and each slot gives at most one wait.
struct Fired {
    DcsExtension* ext;
    IRP* taken[kSlots];
    unsigned count;
};

// Every slot that fired since the last DPC gets its kept wait completed (not only the last one).
BOOLEAN takeFiredWaits(void* context) {
    auto* f = static_cast<Fired*>(context);
    DcsExtension* ext = f->ext;
    // The bits are read and cleared in one synchronised step. A slot the service routine flags
    // after this point is left for the next DPC.
    const uint32_t fired = ext->dpcSlots;
    ext->dpcSlots = 0;
    for (unsigned s = kFirstCardSlot; s <= kLastCardSlot; ++s) {
        if ((fired & (1u << s)) == 0) continue;
        IRP* waiting = ext->waitingIrp[s];
        // A wait already marked cancelled stays in the table; its cancel routine removes it and
        // completes it.
        if (waiting == nullptr || waiting->Cancel) continue;
        ext->waitingIrp[s] = nullptr;
        f->taken[f->count++] = waiting;
    }
    return TRUE;
}

struct Forget {
    DcsExtension* ext;
    IRP* irp;
};

// Clears every slot entry that points at the request, not just the first one found.
BOOLEAN forgetWait(void* context) {
    auto* f = static_cast<Forget*>(context);
    for (unsigned s = kFirstCardSlot; s <= kLastCardSlot; ++s) {
        if (f->ext->waitingIrp[s] == f->irp) f->ext->waitingIrp[s] = nullptr;
    }
    return TRUE;
}

}  // namespace

// The service routine looks only at working slots whose ready and enable bits are both set, and
// clears request and enable on them. Only slots with a kept wait are flagged for the DPC. It
// returns TRUE even when no slot was found. When firstSlot is 0, the n != 0 guard skips the loop.
BOOLEAN DcsIsr(KINTERRUPT* /*interrupt*/, void* context) {
    auto* device = static_cast<DEVICE_OBJECT*>(context);
    auto* ext = static_cast<DcsExtension*>(device->DeviceExtension);
    bool queue = false;
    for (uint32_t n = ext->firstSlot; n != 0 && n <= ext->lastSlot; ++n) {
        const DcsSlot& slot = ext->slot[n];
        if (slot.present == 0 || slot.status != kDcsSuccess) continue;
        const uint8_t value = READ_REGISTER_UCHAR(slot.control);
        if ((value & (kControlReady | kControlEnable)) != (kControlReady | kControlEnable)) continue;
        WRITE_REGISTER_UCHAR(slot.control, static_cast<uint8_t>(value & ~(kControlRequest | kControlEnable)));
        if (ext->waitingIrp[n] != nullptr) {
            ext->dpcSlots |= 1u << n;
            queue = true;
        }
    }
    // A single DPC request covers every flagged slot; the test with two interrupting cards sees
    // one DPC run.
    if (queue) IoRequestDpc(device, nullptr, nullptr);
    return TRUE;
}

void DcsDpc(KDPC* /*dpc*/, DEVICE_OBJECT* device, IRP* /*irp*/, void* /*context*/) {
    auto* ext = static_cast<DcsExtension*>(device->DeviceExtension);
    Fired fired{ext, {}, 0};
    KIRQL irql;
    // The cancel spin lock is held while waits are taken and their cancel routines cleared. A
    // cancel routine therefore either finds its request still in the table or never runs for it.
    IoAcquireCancelSpinLock(&irql);
    DcsSynchronize(ext, kSlots, takeFiredWaits, &fired);
    for (unsigned i = 0; i < fired.count; ++i) IoSetCancelRoutine(fired.taken[i], nullptr);
    IoReleaseCancelSpinLock(irql);
    // No data: the caller's status word stays as it sent it.
    for (unsigned i = 0; i < fired.count; ++i) DcsComplete(fired.taken[i], 0);
}

// Runs holding the cancel spin lock. The request leaves the table under the interrupt lock before
// that spin lock is released, so a following DPC cannot take it too.
void DcsCancelWait(DEVICE_OBJECT* device, IRP* irp) {
    auto* ext = static_cast<DcsExtension*>(device->DeviceExtension);
    Forget forget{ext, irp};
    DcsSynchronize(ext, kSlots, forgetWait, &forget);
    IoReleaseCancelSpinLock(irp->CancelIrql);
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

}  // namespace kivdcs
