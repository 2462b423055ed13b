/*
 * Joins swipe pieces from the reader interface into swipe_ and hands each finished swipe to the
 * owning virtual device. swipe_ is used only on the reader thread, so only the hand-over takes the
 * device lock.
 */
#include "plugins/usbpos/UsbCardReader.h"

#include "contracts/UsbDeviceProtocol.h"
#include "core/objects/DeviceLock.h"
#include "core/objects/VDEV.h"
#include "core/requests/PosStatus.h"
#include "plugins/usbpos/UsbClasses.h"

namespace usbplug {

UsbCardReader::UsbCardReader(const DeviceID& id)
    : UsbHidPdev(id, "USBMSR", usbdev::kReaderUsage, usbdev::kReaderBytes) {
    deviceType = kReaderDeviceType;
    vdevClassId = kReaderVdevClass;
}

void UsbCardReader::OnInput(std::span<const uint8_t> value) {
    if (value.size() < 3 || value[0] != usbdev::kSwipe) return;
    // n is the least of the piece's own count, kMaxSwipePiece and the bytes present after the
    // three-byte header. A piece that would take the swipe past kMaxSwipe is left out, while later
    // pieces are still added.
    const size_t n = std::min<size_t>(value[2], std::min(usbdev::kMaxSwipePiece, value.size() - 3));
    if (swipe_.size() + n <= usbdev::kMaxSwipe)
        swipe_.insert(swipe_.end(), value.begin() + 3, value.begin() + 3 + static_cast<ptrdiff_t>(n));
    if ((value[1] & usbdev::kSwipeLast) == 0) return;
    std::vector<uint8_t> swipe;
    // The swap empties swipe_ for the next swipe before the hand-over. An empty swipe is dropped
    // without being counted.
    swipe.swap(swipe_);
    if (swipe.empty()) return;
    DeviceLock lock(*this);
    // With the lock not held or no owner, rc is -1; that case and any TellVirt failure both count
    // as lost.
    const int rc = lock.held() && owner != nullptr
                       ? owner->TellVirt(this, kTellCardSwipe, swipe.data(), static_cast<int>(swipe.size()))
                       : -1;
    if (rc != POS_SUCCESS) ++msgsLost_;
}

}  // namespace usbplug
