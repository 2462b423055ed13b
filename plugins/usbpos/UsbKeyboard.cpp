/*
 * Turns key reports into POSM_KBD_WM_CHAR messages for the virtual device that holds the keyboard
 * acquired. A report with key 0 is ignored, and one with no owner or an unheld lock is counted as
 * lost.
 */
#include "plugins/usbpos/UsbKeyboard.h"

#include "contracts/UsbDeviceProtocol.h"
#include "core/objects/DeviceLock.h"
#include "core/objects/VDEV.h"
#include "core/requests/PosStatus.h"
#include "plugins/usbpos/UsbClasses.h"

namespace usbplug {

UsbKeyboard::UsbKeyboard(const DeviceID& id)
    : UsbHidPdev(id, "USBKBD", usbdev::kKeyboardUsage, usbdev::kKeyboardBytes) {
    deviceType = kKeyboardDeviceType;
    vdevClassId = kKeyboardVdevClass;
}

void UsbKeyboard::OnInput(std::span<const uint8_t> value) {
    if (value.size() < 3 || value[0] != usbdev::kKey || value[1] == 0) return;
    DeviceLock lock(*this);
    if (!lock.held() || owner == nullptr) {
        ++msgsLost_;
        return;
    }
    // Key 0x41 with shift 0x02 gives param1 0x00410000 and param2 0x0241.
    owner->PostQueueMsg(POSM_KBD_WM_CHAR, static_cast<uint32_t>(value[1]) << 16,
                        static_cast<uint32_t>(value[1]) | static_cast<uint32_t>(value[2]) << 8);
}

}  // namespace usbplug
