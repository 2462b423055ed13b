/*
 * Sends text to the VFD display as one message. A reader runs, but OnInput ignores every answer.
 */
#include "plugins/usbpos/UsbDisplay.h"

#include <vector>

#include "contracts/UsbDeviceProtocol.h"
#include "core/requests/PosStatus.h"
#include "plugins/usbpos/UsbClasses.h"

namespace usbplug {

namespace {
// Nonzero, so UsbHidPdev starts a reader; its failed reads are what take the display offline when
// it leaves the bus.
constexpr size_t kDisplayAnswerBytes = 8;
}

UsbDisplay::UsbDisplay(const DeviceID& id)
    : UsbHidPdev(id, "USBVFD", usbdev::kDisplayUsage, kDisplayAnswerBytes) {
    deviceType = kDisplayDeviceType;
    vdevClassId = kDisplayVdevClass;
}

int UsbDisplay::Show(std::span<const uint8_t> text) {
    // Text exactly kVfdColumns times kVfdRows long is taken. Empty text sends the clear command,
    // and other text is prefixed with its length byte.
    if (text.size() > usbdev::kVfdColumns * usbdev::kVfdRows) return POSERR_SYS_INVALID_LENGTH;
    std::vector<uint8_t> message;
    if (text.empty()) {
        message = {usbdev::kClearDisplay};
    } else {
        message = {usbdev::kShowText, static_cast<uint8_t>(text.size())};
        message.insert(message.end(), text.begin(), text.end());
    }
    return Send(message) == 0 ? POS_SUCCESS : POSERR_SYS_HW_ERROR;
}

void UsbDisplay::OnInput(std::span<const uint8_t>) {}

}  // namespace usbplug
