// The USB POS keyboard's card reader (class 11000 of kivmsr3, at 0x48 or 0x49 of its cluster's port):
// its reader interface (usage 0x1600). The pieces of a swipe ({kSwipe, flags, n, bytes}) are joined
// until the last one; the whole swipe goes to the virtual device that holds the reader acquired
// (TellVirt kTellCardSwipe), which keeps it for its client to read. A swipe nobody takes is counted.
#pragma once

#include <vector>

#include "plugins/usbpos/UsbHidPdev.h"

namespace usbplug {

class UsbCardReader : public UsbHidPdev {
  public:
    explicit UsbCardReader(const DeviceID& id);

  protected:
    void OnInput(std::span<const uint8_t> value) override;

  private:
    std::vector<uint8_t> swipe_;  // the pieces so far (reader thread only)
};

}  // namespace usbplug
