// The USB POS keyboard (class 18400 of kivkob50, at 0x1C or 0x1D of its cluster's port): its keys
// interface (usage 0x1400). Each {kKey, key, shift} the keyboard sends becomes POSM_KBD_WM_CHAR for
// the virtual device that holds the keyboard acquired, under the keyboard's lock; with no owner the key
// is dropped and counted (GetMsgsLost).
#pragma once

#include "plugins/usbpos/UsbHidPdev.h"

namespace usbplug {

class UsbKeyboard : public UsbHidPdev {
  public:
    explicit UsbKeyboard(const DeviceID& id);

  protected:
    void OnInput(std::span<const uint8_t> value) override;
};

}  // namespace usbplug
