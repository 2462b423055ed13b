// The keyboard administration device (class 18300 of kivkbswp, at 0xFD of port 0), made once at start
// with an empty path. Init(path, role) asks the keyboard whose administration interface (usage 0x1500)
// is at that path to switch into the POS mode ({kSwitchToPos}); the keyboard then leaves the bus and
// comes back, and the HID adapter manager finds it again. The device has nothing of its own to open.
#pragma once

#include "core/hid/HIDDEVICE.h"

namespace usbplug {

class KbdAdmin : public HIDDEVICE {
  public:
    explicit KbdAdmin(const DeviceID& id);

    using PDEV::Init;
    // Attaches to the slot's adapter; the path is not used.
    int Init(const char* devicePath) override;
    // 0 when the keyboard took the switch; 317 when its interface does not open; 306 when it refused.
    int Init(char* adminPath, int role) override;
};

}  // namespace usbplug
