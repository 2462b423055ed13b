// The simulated HID barcode scanner's behaviour on its HID interface (contracts/ScannerProtocol.h): it
// answers the status and reset commands with a status-only message, accepts configurations A and B and
// echoes them when asked, answers direct I/O with its data back, and sends each label scanned. A person
// scans a label with kivsimctl usb scan LABEL (sim/usbtree/SimUsbControl.h).
//
// Its input value is 63 bytes (the report id byte makes 64): a label of at most 59 bytes fits one
// message. Tests can make it refuse the next configurations A.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "sim/usbtree/SimHidInterface.h"

namespace sim {

class SimHidScanner : public std::enable_shared_from_this<SimHidScanner> {
  public:
    static constexpr uint16_t kUsage = 0x4A00;
    static constexpr size_t kInputBytes = 63;
    static constexpr size_t kMaxLabel = kInputBytes - 4;

    static std::shared_ptr<SimHidScanner> attach(std::shared_ptr<SimHidInterface> hid);
    explicit SimHidScanner(std::shared_ptr<SimHidInterface> hid) : hid_(hid) {}

    // Sends the label (cut to kMaxLabel bytes); false when it is empty or the scanner is unplugged.
    bool scan(std::span<const uint8_t> label);
    // The next `count` configurations A are refused.
    void refuseConfigA(int count);
    std::array<uint8_t, 11> configA() const;
    std::array<uint8_t, 8> configBPairs() const;

  private:
    std::vector<SimHidInterface::Report> Answer(std::span<const uint8_t> output);
    static SimHidInterface::Report Message(uint8_t s1, uint8_t s2, uint8_t s3, std::span<const uint8_t> data);

    std::weak_ptr<SimHidInterface> hid_;
    mutable std::mutex lock_;
    std::array<uint8_t, 11> configA_{};
    std::array<uint8_t, 8> configBPairs_{};
    int refuseConfigA_ = 0;
};

}  // namespace sim
