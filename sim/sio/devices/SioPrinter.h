// The printer on an SIO link (address 0x35 in our terminals): {kPrintData, bytes...} prints 1 to
// kMaxPrintChunk bytes, {kPrinterQuery} is answered with {kPrinterStatus, flags} (kPaperOut,
// kCoverOpen). The flags are set from outside (setFlags); a change is reported at once once the host
// asked who the printer is, and is only seen by asking before that. It keeps the last kKeptBytes bytes
// printed, in order, and the count of all of them.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "sim/sio/devices/SioChange.h"
#include "sim/sio/devices/SioDeviceBehaviour.h"

namespace sim::sio {

class SioPrinter final : public SioDeviceBehaviour {
  public:
    static constexpr size_t kKeptBytes = 64 * 1024;

    struct State {
        uint8_t flags = 0;
        uint64_t printed = 0;  // bytes printed since start, kept or not
    };

    SioPrinter() : SioDeviceBehaviour(kPrinterIdentity) {}

    // The paper and the cover as they now are: Sent (the status message), Kept (not identified yet),
    // Unchanged, or Refused (a flag the printer does not have).
    SioChange setFlags(uint8_t flags);
    State state() const;
    // The last `count` bytes printed (fewer when fewer are kept), oldest first.
    std::vector<uint8_t> lastPrinted(size_t count = kKeptBytes) const;

  protected:
    bool take(std::span<const uint8_t> message, Messages& answers) override;

  private:
    State state_;
    std::deque<uint8_t> kept_;
};

}  // namespace sim::sio
