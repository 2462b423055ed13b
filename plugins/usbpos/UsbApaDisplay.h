// The character/graphic (APA) display (class 5800 of kivdapa2, at 0x2A-0x2D of its cluster's port): its
// display interface (usage 0x2A00). A command of the display's own language (write mode, erase font
// area, font block, reset) goes out whole, cut into {kApaCommand, flags, n, bytes} pieces; the display
// answers each command but the reset with its RAS status, which becomes POSM_DSP_RAS_STATUS for the
// virtual device that holds the display acquired, under the display's lock; with no owner the status
// is dropped and counted (GetMsgsLost).
#pragma once

#include <cstdint>
#include <span>

#include "plugins/usbpos/UsbHidPdev.h"

namespace usbplug {

class UsbApaDisplay : public UsbHidPdev {
  public:
    explicit UsbApaDisplay(const DeviceID& id);

    // 0; 318 for an empty command or one longer than the display takes; 306 when the display did not
    // take a piece.
    int SendCommand(std::span<const uint8_t> command);

  protected:
    void OnInput(std::span<const uint8_t> value) override;
};

}  // namespace usbplug
