// Dispatch routines of the communication driver: create, close, cleanup, device control.
#include "contracts/DcsRequests.h"
#include "drivers/kivdcs/DcsRoutines.h"

namespace kivdcs {

using namespace nt;
using kivdrv::EnvelopeView;

namespace {

// Room for kSlots taken requests, which covers every card slot the scan can visit.
struct CleanupContext {
    DcsExtension* ext;
    FILE_OBJECT* file;
    IRP* taken[kSlots];
    unsigned count;
};

// Takes the closing handle's waits out of the table; other handles' waits stay.
BOOLEAN takeWaitsOfFile(void* context) {
    auto* c = static_cast<CleanupContext*>(context);
    for (unsigned s = kFirstCardSlot; s <= kLastCardSlot; ++s) {
        IRP* waiting = c->ext->waitingIrp[s];
        // Waits are matched by the file object on their stack location, so one handle's cleanup
        // leaves the waits sent through other handles.
        if (waiting != nullptr && IoGetCurrentIrpStackLocation(waiting)->FileObject == c->file) {
            c->ext->waitingIrp[s] = nullptr;
            c->taken[c->count++] = waiting;
        }
    }
    return TRUE;
}

// Synchronised like every other access the driver makes under the interrupt exclusion, so the
// write cannot fall between another routine's read and write.
BOOLEAN clearWaitPending(void* context) {
    static_cast<DcsExtension*>(context)->waitPending = 0;
    return TRUE;
}

}  // namespace

// Handles are counted under handleLock; close uses the count to find the last handle.
NTSTATUS DcsCreate(DEVICE_OBJECT* device, IRP* irp) {
    auto* ext = static_cast<DcsExtension*>(device->DeviceExtension);
    ExAcquireFastMutex(&ext->handleLock);
    ++ext->openCount;
    ExReleaseFastMutex(&ext->handleLock);
    DcsComplete(irp, 0);
    return STATUS_SUCCESS;
}

NTSTATUS DcsClose(DEVICE_OBJECT* device, IRP* irp) {
    auto* ext = static_cast<DcsExtension*>(device->DeviceExtension);
    ExAcquireFastMutex(&ext->handleLock);
    // The > 0 test keeps an unmatched close from wrapping the unsigned count.
    if (ext->openCount > 0) {
        --ext->openCount;
        // enabled is set by DCS_OPEN; when it is already 0 the cards are left untouched.
        if (ext->openCount == 0 && ext->enabled != 0) {
            // The last handle is gone: the cards are no longer enabled.
            for (uint32_t n = ext->firstSlot; n != 0 && n <= ext->lastSlot; ++n) {
                if (ext->slot[n].present != 0) DcsClearControlBits(ext, n, kControlEnable);
            }
            ext->enabled = 0;
        }
    }
    ExReleaseFastMutex(&ext->handleLock);
    DcsComplete(irp, 0);
    return STATUS_SUCCESS;
}

NTSTATUS DcsCleanup(DEVICE_OBJECT* device, IRP* irp) {
    auto* ext = static_cast<DcsExtension*>(device->DeviceExtension);
    // The slot index kSlots makes DcsSynchronize take the shared interrupt lock.
    CleanupContext context{ext, IoGetCurrentIrpStackLocation(irp)->FileObject, {}, 0};
    KIRQL irql;
    // The cancel spin lock is held across taking the waits and clearing their cancel routines, so
    // no cancel routine can start on a taken wait in between. The waits are completed only after
    // both locks are released.
    IoAcquireCancelSpinLock(&irql);
    DcsSynchronize(ext, kSlots, takeWaitsOfFile, &context);
    for (unsigned i = 0; i < context.count; ++i) IoSetCancelRoutine(context.taken[i], nullptr);
    IoReleaseCancelSpinLock(irql);
    for (unsigned i = 0; i < context.count; ++i) {
        IRP* waiting = context.taken[i];
        waiting->IoStatus.Status = STATUS_CANCELLED;
        waiting->IoStatus.Information = 0;
        IoCompleteRequest(waiting, IO_NO_INCREMENT);
    }
    DcsComplete(irp, 0);
    return STATUS_SUCCESS;
}

NTSTATUS DcsDeviceControl(DEVICE_OBJECT* device, IRP* irp) {
    auto* ext = static_cast<DcsExtension*>(device->DeviceExtension);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    // Any other major function sent here still completes successfully, with kReturnedOtherMajor.
    if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) {
        DcsComplete(irp, kReturnedOtherMajor);
        return STATUS_SUCCESS;
    }
    // The helper has already completed a too-short request, so it is not touched again.
    if (kivdrv::completeIfShorterThanEnvelope(irp, stack)) return STATUS_INVALID_PARAMETER;
    EnvelopeView envelope(irp->AssociatedIrp.SystemBuffer);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    // The function number is bits 2 to 13 of the code. The code must then equal dcsCode(function)
    // exactly, so a code with other type, access or method bits gets the unknown mark and
    // kReturnedUnknown.
    const ULONG function = (code >> 2) & 0xFFF;
    ULONG returned = kReturnedUnknown;
    if (code != dcsCode(function)) {
        envelope.setFirstWord(kivdrv::kUnknownFunctionMark);
        DcsComplete(irp, returned);
        return STATUS_SUCCESS;
    }
    switch (function) {
        case DCS_NOP:
        case DCS_NOP_18:
            envelope.setStatus(kDcsSuccess);
            returned = kReturnedNop;
            break;
        case DCS_REQUEST_BUFFER:
        case DCS_READ_WINDOW:
        case DCS_WRITE_WINDOW:
        case DCS_WAIT_INTERRUPT: {
            // The slot number is the first word of the envelope data.
            const uint32_t slot = envelope.loadData<uint32_t>(0);
            const uint16_t status = DcsCheckSlot(ext, slot);
            returned = DcsReturnedBy(function);
            // A failed slot check completes at once, with the function's usual count and the
            // check's status.
            if (status != kDcsSuccess) {
                envelope.setStatus(status);
                break;
            }
            // When the card is already ready, the wait completes here without being queued, and
            // waitPending is cleared.
            if (function == DCS_WAIT_INTERRUPT && DcsCardReady(ext, slot)) {
                envelope.setStatus(kDcsSuccess);
                DcsSynchronize(ext, slot, clearWaitPending, ext);
                break;
            }
            // The IRP is marked pending before it is started, since StartIo may complete it before
            // IoStartPacket returns.
            IoMarkIrpPending(irp);
            IoStartPacket(device, irp, nullptr, nullptr);
            return STATUS_PENDING;
        }
        case DCS_RESET:
            returned = DcsReset(ext, envelope);
            break;
        case DCS_POWER:
            returned = DcsPower(device, ext, envelope);
            break;
        case DCS_SLOT_INFO:
            returned = DcsSlotInfo(ext, envelope);
            break;
        case DCS_SLOT_TABLE:
            returned = DcsSlotTable(ext, envelope);
            break;
        case DCS_OPEN:
            returned = DcsOpen(ext, envelope);
            break;
        // No card is touched here; enable is cleared only when the last handle closes.
        case DCS_CLOSE:
            envelope.setStatus(kDcsSuccess);
            returned = kReturnedOpenClose;
            break;
        case DCS_BOARD_INFO:
            returned = DcsBoardInfo(envelope);
            break;
        // returned stays kReturnedUnknown for an unlisted function.
        default:
            envelope.setFirstWord(kivdrv::kUnknownFunctionMark);
            break;
    }
    DcsComplete(irp, returned);
    return STATUS_SUCCESS;
}

}  // namespace kivdcs
