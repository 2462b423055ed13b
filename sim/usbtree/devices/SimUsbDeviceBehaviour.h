// What the maker's simulated USB devices do with what the host sends them, beyond the plain echo every
// HID interface of the tree gives (contracts/UsbDeviceProtocol.h):
// - the POS keyboard's administration interface (0x1500) switches the keyboard into the POS mode; a
//   keyboard that was in the PC mode then leaves the bus and comes back in its POS mode (`switched`,
//   which the tree runs later, outside the interface's lock);
// - the VFD display (0x2400) shows the texts it is sent and keeps the characters it is taught;
// - the character/graphic display (0x2A00) keeps the font blocks it is sent (SimApaDisplay.h);
// - every flash interface (0xA000) takes a flash: erase, records, checksum; from the reset after a good
//   one its version number is the image's level, which our simulated firmware images carry in the
//   first two bytes (little-endian) of their first record.
// Keys and swipes are input reports the hands send (kivsimctl usb key|swipe, or a test).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/usbtree/SimHidInterface.h"
#include "sim/usbtree/SimUsbModel.h"

namespace sim {

class SimUsbDeviceBehaviour {
  public:
    virtual ~SimUsbDeviceBehaviour() = default;
    // Lines for "usb show": what the device took so far.
    virtual std::string describe() const = 0;
    // The next `count` commands (whose first byte is `command`, or any) fail as the device's hardware
    // would; false for a device without commands of its own.
    virtual bool failCommands(int /*count*/, std::optional<uint8_t> /*command*/) { return false; }
};

// Attaches the behaviour of the device's kind to its HID interfaces (by interface number, null for
// none); null for a kind with none of its own. `switched` is called (on the interface's thread, under
// its lock: it must only queue work) when a keyboard in the PC mode takes the switch to the POS mode.
std::shared_ptr<SimUsbDeviceBehaviour> attachSimUsbBehaviour(
    const SimUsbModel& model, const std::vector<std::shared_ptr<SimHidInterface>>& hid,
    std::function<void()> switched = {});

// The model a keyboard of `model` comes back as once switched to the POS mode (product 0x46nn comes
// back as 0x48nn); null when it has no other mode.
const SimUsbModel* simPosModeModel(const SimUsbModel& model);

// The input reports of the hands: a key on the POS keyboard's interface 0, a swipe's pieces on its
// card reader's interface 1 (each report with its id byte 0 first).
std::vector<uint8_t> simUsbKeyReport(uint8_t key, uint8_t shift);
std::vector<std::vector<uint8_t>> simUsbSwipeReports(const std::string& tracks);

}  // namespace sim
