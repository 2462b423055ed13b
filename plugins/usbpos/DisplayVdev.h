// An application's open of the USB VFD display: a write is the text to show, sent at once; it needs
// the display acquired by this open (315) and online (317).
#pragma once

#include <span>

#include "core/objects/VDEV.h"

namespace usbplug {

class DisplayVdev : public VDEV {
  public:
    DisplayVdev(const DeviceID& id, int handle);

    // 0 with the whole length; 315 not acquired; 317 offline; else as UsbDisplay::Show.
    int Write(std::span<const uint8_t> data, int& count) override;
};

}  // namespace usbplug
