#include "plugins/sio/SioKeyboard.h"

#include "core/objects/VDEV.h"
#include "plugins/sio/SioClasses.h"

namespace sioplug {

SioKeyboard::SioKeyboard(const DeviceID& id)
    : SioLinkDevice<Oracle>(id, "SIOKBD", siodev::kTypeKeyboard, kKeyboardVdevClass, false) {}

int SioKeyboard::GetMsgsLost() {
    return SioLinkDevice<Oracle>::GetMsgsLost() + keysLost_.load();
}

void SioKeyboard::OnDeviceMessage(std::span<const uint8_t> message) {
    if (message[0] != siodev::kKey || message.size() < siodev::kKeyLength) return;
    // The owner is set and cleared under this device's lock, which the link holds here.
    if (!TestFlags(kFlagConfirmed) || owner == nullptr) {
        ++keysLost_;
        return;
    }
    const uint32_t key = message[1];
    const uint32_t shift = message[2];
    owner->PostQueueMsg(POSM_KBD_WM_CHAR, key << 16, key | shift << 8);
}

}  // namespace sioplug
