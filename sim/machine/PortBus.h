// The I/O port space of the simulated machine (ports 0x0000-0xFFFF).
//
// Devices claim port ranges; every access reaches the device that claims its (first) port whole, so a
// 16-bit access is one call to the device even when the device's next port belongs to someone else.
// Unclaimed ports read all ones (0xFF, 0xFFFF) and writes to them are dropped, as on a bus with
// nothing answering. Thread-safe: the kernel layer's interrupt and DPC threads use the bus while
// request threads do. Device calls run under a shared lock, so release() waits for accesses in flight;
// a device must not claim or release ports from inside its own access.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "sim/machine/PortAccess.h"
#include "sim/machine/PortDevice.h"

namespace sim {

class PortBus {
  public:
    PortBus();
    PortBus(const PortBus&) = delete;
    PortBus& operator=(const PortBus&) = delete;

    // Claims `count` ports from `first` for `device` (borrowed: it must outlive its claim). Fails,
    // claiming nothing, when a port is already claimed or the range runs past 0xFFFF.
    bool claim(uint16_t first, uint32_t count, PortDevice& device);
    // Gives back every port of `device`.
    void release(PortDevice& device);
    PortDevice* owner(uint16_t port) const;

    uint8_t inb(uint16_t port);
    uint16_t inw(uint16_t port);
    void outb(uint16_t port, uint8_t value);
    void outw(uint16_t port, uint16_t value);

    // Recorder for tests: while on, every access is kept in order.
    void setRecording(bool on);
    std::vector<PortAccess> takeRecord();

  private:
    void record(const PortAccess& access);

    mutable std::shared_mutex mu_;
    std::vector<PortDevice*> owners_;  // one entry per port
    std::mutex recordMu_;
    std::atomic<bool> recording_{false};
    std::vector<PortAccess> record_;
};

}  // namespace sim
