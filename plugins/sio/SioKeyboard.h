// The POS keyboard at 0x10, 0x11, 0x16 or 0x17 (kivk50). The device table names only the
// identification class for these addresses, so this class is it: it asks the keyboard who it is and,
// once it says keyboard, serves it (type 9, virtual devices of kivkbd).
//
// Each key {kKey, key, shift} becomes POSM_KBD_WM_CHAR for the virtual device that holds the keyboard
// acquired; with none, or while the keyboard is offline, the key is dropped and counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "plugins/sio/SioLinkDevice.h"

namespace sioplug {

class SioKeyboard : public SioLinkDevice<Oracle> {
  public:
    explicit SioKeyboard(const DeviceID& id);

    // The link's frames sent again and the keys nobody took.
    int GetMsgsLost() override;

  protected:
    void OnDeviceMessage(std::span<const uint8_t> message) override;

  private:
    std::atomic<int> keysLost_{0};
};

}  // namespace sioplug
