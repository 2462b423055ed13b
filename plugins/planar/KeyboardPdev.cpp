/*
 * Implements the planar keyboard device: Init opens the keyboard channel before PDEV::Init, the
 * first Open enables the keyboard and hands the channel to KeyboardReader, and the reader's thread
 * then calls OnInput and OnReadFailed. Keys go to the owning virtual device under the device lock.
 * Swipes go to the PDEV at the same slot and port under the slot lock, then under that PDEV's own
 * lock. On a successful start, channelOpen_ is cleared, because the channel is the reader's from
 * then on. StopInput closes it through whichever side holds it.
 */
#include "plugins/planar/KeyboardPdev.h"

#include "contracts/KeyboardRequests.h"
#include "core/channel/chChannel.h"
#include "core/objects/COMD.h"
#include "core/objects/DeviceLock.h"
#include "core/objects/VDEV.h"
#include "core/requests/PosStatus.h"
#include "core/slots/SLOT.h"
#include "core/slots/SlotLock.h"
#include "plugins/planar/PlanarClasses.h"

namespace planar {

namespace {

constexpr char kKeyboardChannel[] = "\\\\.\\KBD$";

}  // namespace

KeyboardPdev::KeyboardPdev(const DeviceID& id, uint8_t deviceSubtype, int32_t vdevClass)
    : PDEV(id, "PLNRKBD") {
    deviceType = kKeyboardDeviceType;
    subtype = deviceSubtype;
    vdevClassId = vdevClass;
}

KeyboardPdev::~KeyboardPdev() {
    StopInput();
}

int KeyboardPdev::Init() {
    plat::Handle channel = plat::kNullHandle;
    if (chDevOpen(kKeyboardChannel, channel) != 0) return POSERR_SYS_DEVICE_OFFLINE;
    channel_ = channel;
    channelOpen_ = true;
    // Attached to the adapter only once the driver is there: an absent device is deleted without Term.
    if (const int rc = PDEV::Init(); rc != POS_SUCCESS) {
        // The reader has not started yet, so StopInput closes the channel directly.
        StopInput();
        return rc;
    }
    return POS_SUCCESS;
}

int KeyboardPdev::Open(const VDEV* vdev) {
    if (const int rc = PDEV::Open(vdev); rc != POS_SUCCESS) return rc;
    // Later Opens only do PDEV::Open's part, because the keyboard is already enabled and read.
    if (started_) return POS_SUCCESS;

    int rc = POS_SUCCESS;
    uint16_t enable[2] = {4, 1};  // {length, 1: enabled}
    // A channel no longer held, as after Term, counts as a hardware error like a refused enable.
    if (!channelOpen_ || chDevIoctl(channel_, kbd::kEnableKeyboard, enable, sizeof enable, 0) != 0) {
        rc = POSERR_SYS_HW_ERROR;
    } else if (!reader_.Start(channel_, *this)) {
        rc = POSERR_SYS_OS_ERROR;
    }
    if (rc != POS_SUCCESS) {
        int count = 0;
        // The count is discarded; the call only undoes the PDEV::Open above.
        PDEV::Close(vdev, count);
        return rc;
    }
    channelOpen_ = false;  // the reader's now
    started_ = true;
    NowConfirmed();
    return POS_SUCCESS;
}

int KeyboardPdev::Term() {
    StopInput();
    NowNotConfirmed();
    return PDEV::Term();
}

int KeyboardPdev::GetMsgsLost() {
    return msgsLost_.load();
}

// Whichever holds the channel closes it. Clearing channelOpen_ either way makes a second call, as
// from the destructor after Term, close nothing.
void KeyboardPdev::StopInput() {
    if (reader_.Running()) {
        reader_.Stop();  // closes the channel
    } else if (channelOpen_) {
        chDevClose(channel_);
    }
    channelOpen_ = false;
}

void KeyboardPdev::OnInput(uint16_t kind, std::span<const uint8_t> data) {
    switch (static_cast<kbd::InputKind>(kind)) {
        case kbd::InputKind::Key:
            HandleKey(data);
            break;
        case kbd::InputKind::CardSwipe:
            HandleSwipe(data);
            break;
        default:
            break;  // kinds of later drivers: nothing of ours
    }
}

void KeyboardPdev::OnReadFailed(int /*status*/) {
    // When the lock cannot be taken, the device stays confirmed.
    if (DeviceLock lock(*this); lock.held()) NowNotConfirmed();
}

void KeyboardPdev::HandleKey(std::span<const uint8_t> data) {
    // Too short an event is ignored, and it is not counted as lost.
    if (data.size() < 2) return;
    DeviceLock lock(*this);
    if (!lock.held() || owner == nullptr) {
        ++msgsLost_;
        return;
    }
    // For example, data {0x41, 0x1E} posts 0x00410000 and 0x1E41.
    owner->PostQueueMsg(POSM_KBD_WM_CHAR, static_cast<uint32_t>(data[0]) << 16,
                        static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8);
}

void KeyboardPdev::HandleSwipe(std::span<const uint8_t> data) {
    // An index outside the slot table is treated like a missing slot.
    SLOT* slot =
        pcomd != nullptr && deviceId.slot < COMD::kSlotCount ? pcomd->slots[deviceId.slot].get() : nullptr;
    if (slot == nullptr) {
        ++msgsLost_;
        return;
    }
    // The slot's lock keeps the reader in its list while it takes the swipe.
    SlotLock slotLock(*slot);
    if (!slotLock.held()) {
        ++msgsLost_;
        return;
    }
    PDEV* reader = nullptr;
    // Excluding this device keeps a swipe from ever being handed back to the keyboard itself.
    if (slot->FindPdev(DeviceID{deviceId.slot, deviceId.port, kMsrAddress}, reader) != POS_SUCCESS ||
        reader == nullptr || reader == this) {
        ++msgsLost_;
        return;
    }
    ObjectLock<PDEV> readerLock(*reader);
    if (!readerLock.held()) {
        ++msgsLost_;
        return;
    }
    reader->ProcessInput(data.data(), static_cast<int>(data.size()));
}

}  // namespace planar
