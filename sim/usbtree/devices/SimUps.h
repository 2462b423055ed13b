// The simulated UPS's behaviour on its HID interface: it answers the status request with its status byte
// and, once asked, sends its status again each time it changes. A person raises and clears alarms with
// kivsimctl usb ups NAME ... (sim/usbtree/SimUsbControl.h).
//
// As the terminal's UPS does, the device shows itself in the USB tree with product id 0x4581, while its
// HID interface reports product id 0x4554.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "sim/usbtree/SimHidInterface.h"

namespace sim {

class SimUps : public std::enable_shared_from_this<SimUps> {
  public:
    static constexpr uint16_t kTreeProductId = 0x4581;
    static constexpr uint16_t kHidProductId = 0x4554;
    static constexpr uint16_t kUsage = 0x9000;
    // Status bits: on line power with nothing wrong is 0.
    static constexpr uint8_t kShutDown = 0x10;

    // A UPS on the interface, whose input value array has `inputBytes` bytes; it installs its responder.
    static std::shared_ptr<SimUps> attach(std::shared_ptr<SimHidInterface> hid, uint8_t inputBytes);
    SimUps(std::shared_ptr<SimHidInterface> hid, uint8_t inputBytes) : hid_(hid), inputBytes_(inputBytes) {}

    uint8_t status() const;
    // The new status; sent at once when the host has asked for the status before.
    void setStatus(uint8_t status);

  private:
    std::vector<uint8_t> ReportLocked() const;

    std::weak_ptr<SimHidInterface> hid_;
    const uint8_t inputBytes_;
    mutable std::mutex lock_;
    uint8_t status_ = 0;
    bool asked_ = false;
};

}  // namespace sim
