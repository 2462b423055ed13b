/*
 * Rejects device-control requests whose input or output buffer is smaller than an envelope,
 * completing them here so that handlers can rely on every envelope field.
 */
#include "drivers/common/EnvelopeView.h"

namespace kivdrv {

using namespace nt;

bool completeIfShorterThanEnvelope(IRP* irp, const IO_STACK_LOCATION* stack) {
    if (stack->Parameters.DeviceIoControl.InputBufferLength >= kDriverEnvelopeSize &&
        stack->Parameters.DeviceIoControl.OutputBufferLength >= kDriverEnvelopeSize) {
        return false;
    }
    irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
    irp->IoStatus.Information = 0;
    // Once completed, the IRP belongs to the I/O manager; a true result tells the caller not to
    // touch it again.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return true;
}

}  // namespace kivdrv
