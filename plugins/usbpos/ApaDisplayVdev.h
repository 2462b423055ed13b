// An application's open of the character/graphic (APA) display:
// - displayMode (get, set, and at open): 1 normal, 128 download; any other value is refused with 325.
//   Kept per open.
// - In download mode a write is one command of the display's own language, sent whole; the display's
//   RAS status comes back as POSM_DSP_RAS_STATUS. In normal mode a write is refused (4402): the display
//   shows nothing of ours yet. A write needs the display acquired by this open (315) and online (317).
#pragma once

#include <span>

#include "core/objects/VDEV.h"
#include "plugins/usbpos/UsbClasses.h"

namespace usbplug {

class ApaDisplayVdev : public VDEV {
  public:
    ApaDisplayVdev(const DeviceID& id, int handle);

    int GetValues(std::span<PosArgEntry> args) override;
    int SetValues(std::span<PosArgEntry> args) override;
    // 0 with the whole length; else as UsbApaDisplay::SendCommand, or the refusals above.
    int Write(std::span<const uint8_t> data, int& count) override;

  private:
    int displayMode_ = kDisplayModeNormal;
};

}  // namespace usbplug
