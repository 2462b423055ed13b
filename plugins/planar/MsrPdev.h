// The magnetic-stripe reader of the planar keyboard (address 0x82 of the planar slot), one class for
// the reader classes of kivms2sp and kivms3sp. The reader has no channel of its own: its swipes come
// through the keyboard's driver, and the keyboard PDEV hands each one over through ProcessInput under
// this device's lock.
//
// A swipe goes to the virtual device that holds the reader acquired (TellVirt with kTellCardSwipe),
// which keeps it for its client to read. With no owner, or when the owner had to drop its oldest swipe
// to keep this one, a swipe is lost and counted (GetMsgsLost).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/objects/PDEV.h"

namespace planar {

class MsrPdev : public PDEV {
  public:
    MsrPdev(const DeviceID& id, uint8_t deviceSubtype, int32_t vdevClass);

    using PDEV::Open;

    // PDEV::Open, and the device is confirmed.
    int Open(const VDEV* vdev) override;
    // Offline, then PDEV::Term.
    int Term() override;
    // One swipe's track bytes.
    void ProcessInput(const uint8_t* data, int length) override;
    int GetMsgsLost() override;

  private:
    std::atomic<int> msgsLost_{0};
};

}  // namespace planar
