// The machine the kernel layer runs on, as its services reach it: physical memory (mappings and
// register access through the machine's access path), the port bus, and the interrupt request lines.
// The kernel borrows it; whoever builds the machine (a host, a test) implements it and keeps it alive
// for the kernel's whole life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace nt {

// One edge-triggered interrupt request line. The machine calls the connected handler for each edge,
// never from inside the code that raised it.
class BusInterruptLine {
  public:
    virtual ~BusInterruptLine() = default;

    // Connects the handler; false when one is connected already or the line refuses.
    virtual bool connect(std::function<void()> handler) = 0;
    // Disconnects; waits for a call of the handler in progress unless called from that call.
    virtual void disconnect() = 0;
};

class MachineBus {
  public:
    // Lines 0-15, as the machine's interrupt controller numbers them.
    static constexpr unsigned kInterruptLines = 16;

    virtual ~MachineBus() = default;

    // Host bytes of [physical, physical + length), or an empty span when the range is not inside one
    // mappable region. Every mapping of a range gives the same bytes.
    virtual std::span<uint8_t> mapPhysical(uint64_t physical, size_t length) = 0;
    // Register access: the device behind the memory is told at once.
    virtual uint8_t readPhysical8(uint64_t physical) = 0;
    virtual void writePhysical8(uint64_t physical, uint8_t value) = 0;
    virtual void readPhysical(uint64_t physical, std::span<uint8_t> out) = 0;
    virtual void writePhysical(uint64_t physical, std::span<const uint8_t> in) = 0;

    virtual uint8_t inPort8(uint16_t port) = 0;
    virtual uint16_t inPort16(uint16_t port) = 0;
    virtual void outPort8(uint16_t port, uint8_t value) = 0;
    virtual void outPort16(uint16_t port, uint16_t value) = 0;

    // Line `irq` (below kInterruptLines), or null.
    virtual BusInterruptLine* interruptLine(unsigned irq) = 0;
};

}  // namespace nt
