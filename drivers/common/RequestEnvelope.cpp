/*
 * Completes device-control requests whose input or output buffer cannot hold the 4,104-byte
 * envelope, so handlers never read or write past either buffer.
 */
#include "drivers/common/RequestEnvelope.h"

namespace kivdrv {

using namespace nt;

bool completeIfShorterThanEnvelope(IRP* irp, const IO_STACK_LOCATION* stack) {
    if (stack->Parameters.DeviceIoControl.InputBufferLength >= kEnvelopeSize &&
        stack->Parameters.DeviceIoControl.OutputBufferLength >= kEnvelopeSize) {
        return false;
    }
    irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
    irp->IoStatus.Information = 0;
    // A true result means the IRP is gone; the dispatch routine must not complete it again.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return true;
}

}  // namespace kivdrv
