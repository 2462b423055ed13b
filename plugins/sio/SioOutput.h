// What a client's open of an SIO display, printer or cash drawer asks of its physical device: take a
// write for the device, and tell the status the device reported last. The virtual device calls it on
// the server's window thread; a write only while it holds the device acquired, and so locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "contracts/SioDeviceProtocol.h"

namespace sioplug {

class SioOutput {
  public:
    virtual ~SioOutput() = default;

    // Takes a write whole or not at all: 0; 318 when it could never fit; kStatusOutputFull when there
    // is no room for it now; 305 without memory.
    virtual int TakeWrite(std::span<const uint8_t> data) = 0;
    // The status byte the device reported last: true with it; false while it has reported none.
    virtual bool LastStatus(uint8_t& status) const = 0;
};

// The status a device reported last in its {kind, status} messages, written on the slot's service
// thread and read on the window thread without a lock.
class ReportedStatus {
  public:
    explicit ReportedStatus(uint8_t kind) : kind_(kind) {}

    // Keeps the status when `message` is a status message.
    void Take(std::span<const uint8_t> message) {
        if (message.size() >= siodev::kStatusLength && message[0] == kind_) last_ = message[1];
    }
    // True with the last status; false while none came.
    bool Get(uint8_t& status) const {
        const int last = last_.load();
        if (last < 0) return false;
        status = static_cast<uint8_t>(last);
        return true;
    }

  private:
    const uint8_t kind_;
    std::atomic<int> last_{-1};
};

}  // namespace sioplug
