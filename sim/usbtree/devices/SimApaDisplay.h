// The simulated character/graphic (APA) display's display interface (usage 0x2A00,
// contracts/UsbDeviceProtocol.h): it joins the pieces of each command and carries it out. Write mode
// opens the font memory for writing; the erase empties it; a font block (A8 hi lo + 512 bytes) is kept
// under its number, while the font memory is open; the reset closes it and counts a restart. Every
// command but the reset is answered with its RAS status: 0, kApaRejected for a command it does not
// know or a block it cannot take, or kApaHardwareError for a command the hands made fail (the command
// is then not carried out).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/usbtree/SimHidInterface.h"
#include "sim/usbtree/devices/SimUsbDeviceBehaviour.h"

namespace sim {

class SimApaDisplay : public SimUsbDeviceBehaviour {
  public:
    void attach(const std::shared_ptr<SimHidInterface>& display);

    // The lines of "usb show": the font memory's state, what it holds and what is queued to fail.
    std::string describe() const override;
    // The next `count` commands (whose first byte is `command`, or any with none) report an internal
    // hardware error; count 0 clears what was queued.
    bool failCommands(int count, std::optional<uint8_t> command) override;

    // The answer to one output report (id byte first): the input reports to send back.
    std::vector<std::vector<uint8_t>> take(std::span<const uint8_t> output);

  private:
    uint16_t carryOut(const std::vector<uint8_t>& command);

    mutable std::mutex lock_;
    std::vector<uint8_t> pending_;  // the pieces of the command so far
    bool overlong_ = false;         // the pending command grew past kMaxApaCommand
    bool writeMode_ = false;
    int erases_ = 0;
    int resets_ = 0;
    int commands_ = 0;
    int hardwareErrors_ = 0;
    std::map<uint16_t, std::vector<uint8_t>> blocks_;
    int failCount_ = 0;
    std::optional<uint8_t> failCommand_;
};

}  // namespace sim
