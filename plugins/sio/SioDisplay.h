// The alphanumeric display at 0x20 or 0x21 (kivdanum). As for the keyboard, the table names only the
// identification class, so this class asks the display who it is and serves it once it says display
// (type 2, virtual devices of the same library).
//
// A client's write is the text to show, at most kMaxDisplayText characters; each goes to the display
// as {kShowText, text}, in order. The display says nothing of its own.
#pragma once

#include <cstdint>
#include <deque>
#include <span>

#include "plugins/sio/SioLinkDevice.h"
#include "plugins/sio/SioOutput.h"

namespace sioplug {

class SioDisplay : public SioLinkDevice<Oracle>, public SioOutput {
  public:
    explicit SioDisplay(const DeviceID& id);

    // 0; 318 for a text longer than the display; kStatusOutputFull while kDisplayQueueTexts texts wait.
    int TakeWrite(std::span<const uint8_t> data) override;
    // The display reports no status: false.
    bool LastStatus(uint8_t& status) const override;

  protected:
    void OnDeviceMessage(std::span<const uint8_t> message) override;
    bool NextMessage(SioMessage& message) override;
    void MessageSent() override;

  private:
    std::deque<SioMessage> texts_;  // waiting to be shown, oldest first
};

}  // namespace sioplug
