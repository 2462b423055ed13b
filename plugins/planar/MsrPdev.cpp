#include "plugins/planar/MsrPdev.h"

#include <vector>

#include "core/objects/VDEV.h"
#include "core/requests/PosStatus.h"
#include "plugins/planar/PlanarClasses.h"

namespace planar {

MsrPdev::MsrPdev(const DeviceID& id, uint8_t deviceSubtype, int32_t vdevClass) : PDEV(id, "PLNRMSR") {
    deviceType = kMsrDeviceType;
    subtype = deviceSubtype;
    vdevClassId = vdevClass;
}

int MsrPdev::Open(const VDEV* vdev) {
    const int rc = PDEV::Open(vdev);
    if (rc == POS_SUCCESS) NowConfirmed();
    return rc;
}

int MsrPdev::Term() {
    NowNotConfirmed();
    return PDEV::Term();
}

void MsrPdev::ProcessInput(const uint8_t* data, int length) {
    if (data == nullptr || length <= 0) return;
    if (owner == nullptr) {
        ++msgsLost_;
        return;
    }
    // The virtual device's notice takes writable bytes; the caller's stay untouched.
    std::vector<uint8_t> swipe(data, data + length);
    const int rc = owner->TellVirt(this, kTellCardSwipe, swipe.data(), length);
    if (rc != POS_SUCCESS) ++msgsLost_;  // the oldest one dropped, or a device that takes no swipes
}

int MsrPdev::GetMsgsLost() {
    return msgsLost_.load();
}

}  // namespace planar
