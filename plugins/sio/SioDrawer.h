// The cash drawer at 0x54 (kivtill, class 7500), made by its identification class once the device
// said cash drawer (type 6). Once online it asks for the drawer's state; the state {kDrawerStatus,
// state} the drawer sends when asked and whenever it opens or is closed is kept for the clients'
// reads. A client's write, whatever its data, opens the drawer; writes that come while an open still
// waits to be sent open it once (an open drawer stays open).
#pragma once

#include <cstdint>
#include <span>

#include "plugins/sio/SioLinkDevice.h"
#include "plugins/sio/SioOutput.h"

namespace sioplug {

class SioDrawer : public SioLinkDevice<SIODEVICE>, public SioOutput {
  public:
    explicit SioDrawer(const DeviceID& id);

    // 0: the drawer is to be opened.
    int TakeWrite(std::span<const uint8_t> data) override;
    bool LastStatus(uint8_t& status) const override;

  protected:
    void OnDeviceMessage(std::span<const uint8_t> message) override;
    void OnOnline() override;
    bool NextMessage(SioMessage& message) override;
    void MessageSent() override;

  private:
    bool openWanted_ = false;
    bool queryWanted_ = false;
    uint8_t given_ = 0;  // the kind NextMessage gave
    ReportedStatus status_{siodev::kDrawerStatus};
};

}  // namespace sioplug
