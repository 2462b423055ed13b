// The USB VFD display (class 5600 of kivdanop, at 0x24 or 0x25 of its cluster's port): its display
// interface (usage 0x2400). A client's write is the text to show, at most 40 characters (two rows of
// 20), sent at once as {kShowText, n, text}; an empty write clears the display. The display's answers
// ({kDisplayDone, kind}) only tell that it is still there.
#pragma once

#include <cstdint>
#include <span>

#include "plugins/usbpos/UsbHidPdev.h"

namespace usbplug {

class UsbDisplay : public UsbHidPdev {
  public:
    explicit UsbDisplay(const DeviceID& id);

    // 0; 318 for a text longer than the display; 306 when the display did not take it.
    int Show(std::span<const uint8_t> text);

  protected:
    void OnInput(std::span<const uint8_t> value) override;
};

}  // namespace usbplug
