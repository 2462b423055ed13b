// The trace buffer of the communication driver, as the driver's older form kept it: "\\.\KIVDCS.VXD"
// (contracts/TraceBufferRequests.h). While tracing is on, each record written is kept as a trace record
// ("T", major, minor, the text); reads hand the records back oldest first, one per request, and an empty
// buffer answers with no bytes. Records the simulated terminal itself traces are appended the same way.
// The buffer keeps the newest kMaxRecords; older ones are dropped. Show and hide are only recorded:
// nothing is drawn here.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/device/DeviceBackend.h"

namespace sim {

class TraceBufferDevice : public plat::DeviceBackend, public std::enable_shared_from_this<TraceBufferDevice> {
  public:
    static constexpr size_t kMaxRecords = 512;

    uint32_t open(const plat::DeviceOpen& request, std::unique_ptr<plat::DeviceFile>& file) override;

    // A record as a read returns it (its kind byte first), cut to the largest read; kept whatever the
    // tracing switch says.
    void Append(std::span<const uint8_t> record);

    bool TracingOn() const;
    bool Shown() const;
    size_t Records() const;

  private:
    class File;
    uint32_t Answer(uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output,
                    uint32_t& returned);

    mutable std::mutex lock_;
    bool on_ = false;
    bool shown_ = false;
    std::deque<std::vector<uint8_t>> records_;
};

}  // namespace sim
