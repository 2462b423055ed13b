/*
 * Swipes a card reader's physical device passes in through TellVirt wait in a queue until Read
 * hands them out, oldest first. Both take swipesLock_, since they run on different threads.
 */
#include "plugins/planar/MsrVdev.h"

#include <algorithm>

#include "core/requests/PosStatus.h"
#include "plugins/planar/PlanarClasses.h"

namespace planar {

MsrVdev::MsrVdev(const DeviceID& id, int handleNumber) : VDEV(id, handleNumber, "MSRVDEV") {}

int MsrVdev::Read(std::span<uint8_t> buffer, int& count) {
    count = 0;
    std::lock_guard guard(swipesLock_);
    if (swipes_.empty()) return POS_SUCCESS;
    const std::vector<uint8_t>& oldest = swipes_.front();
    // Checked before copying, so a 5-byte swipe and a 4-byte buffer leave the swipe queued and
    // count at 0.
    if (oldest.size() > buffer.size()) return POSERR_SYS_BUFFER_TOO_SMALL;
    std::copy(oldest.begin(), oldest.end(), buffer.begin());
    count = static_cast<int>(oldest.size());
    swipes_.pop_front();
    return POS_SUCCESS;
}

int MsrVdev::TellVirt(const PDEV* device, int code, uint8_t* data, int length) {
    if (code != kTellCardSwipe) return VDEV::TellVirt(device, code, data, length);
    if (data == nullptr || length <= 0) return POS_SUCCESS;
    std::lock_guard guard(swipesLock_);
    int rc = POS_SUCCESS;
    // At 16 kept, a 17th pops the oldest first, so the size never passes kMaxSwipesKept.
    if (swipes_.size() >= kMaxSwipesKept) {
        swipes_.pop_front();
        rc = kSwipeKeptOldestDropped;
    }
    swipes_.emplace_back(data, data + length);
    return rc;
}

}  // namespace planar
