/*
 * Sends APA display commands cut into flagged pieces on the caller's thread. OnInput, on the
 * reader thread, turns each status report into a message for the owning virtual device, taking the
 * device lock before it touches owner.
 */
#include "plugins/usbpos/UsbApaDisplay.h"

#include <algorithm>
#include <vector>

#include "contracts/UsbDeviceProtocol.h"
#include "core/objects/DeviceLock.h"
#include "core/objects/VDEV.h"
#include "core/requests/PosStatus.h"
#include "plugins/usbpos/UsbClasses.h"

namespace usbplug {

UsbApaDisplay::UsbApaDisplay(const DeviceID& id)
    : UsbHidPdev(id, "USBAPA", usbdev::kApaUsage, usbdev::kApaInputBytes) {
    deviceType = kDisplayDeviceType;
    vdevClassId = kApaDisplayVdevClass;
}

int UsbApaDisplay::SendCommand(std::span<const uint8_t> command) {
    if (command.empty() || command.size() > usbdev::kMaxApaCommand) return POSERR_SYS_INVALID_LENGTH;
    size_t at = 0;
    while (at < command.size()) {
        // A command one and a half pieces long goes as one full piece and then the rest. The first
        // piece carries kApaFirstPiece and the last kApaLastPiece, so a command that fits in one
        // piece carries both flags.
        const size_t n = std::min(usbdev::kMaxApaPiece, command.size() - at);
        const bool last = at + n == command.size();
        const auto pieceFlags =
            static_cast<uint8_t>((last ? usbdev::kApaLastPiece : 0) | (at == 0 ? usbdev::kApaFirstPiece : 0));
        std::vector<uint8_t> piece = {usbdev::kApaCommand, pieceFlags, static_cast<uint8_t>(n)};
        piece.insert(piece.end(), command.begin() + static_cast<ptrdiff_t>(at),
                     command.begin() + static_cast<ptrdiff_t>(at + n));
        // A failed piece ends the send; the pieces before it stay sent and the rest are never
        // sent.
        if (Send(piece) != 0) return POSERR_SYS_HW_ERROR;
        at += n;
    }
    return POS_SUCCESS;
}

void UsbApaDisplay::OnInput(std::span<const uint8_t> value) {
    if (value.size() < 4 || value[0] != usbdev::kApaStatus) return;
    // Low byte first: bytes 0x34 and 0x12 give 0x1234, posted as 0x12340000 in param1 with the
    // command's first byte, value[1], as param2.
    const uint32_t status = static_cast<uint32_t>(value[2]) | static_cast<uint32_t>(value[3]) << 8;
    DeviceLock lock(*this);
    if (!lock.held() || owner == nullptr) {
        ++msgsLost_;
        return;
    }
    owner->PostQueueMsg(POSM_DSP_RAS_STATUS, status << 16, value[1]);
}

}  // namespace usbplug
