// The machine's I/O space as the kernel hands it to drivers: mappings of physical memory
// (MmMapIoSpace) and register access through them, and the port bus.
//
// A mapping is a host pointer into the machine's bytes. Register access on it goes through the
// machine's access path (the device behind the memory is told), so a card acts on its control byte the
// moment a driver writes it; plain loads and stores through the pointer reach the bytes silently, as
// the card's own poll would later find them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <vector>

#include "platform/nt/MachineBus.h"

namespace nt::detail {

class IoSpace {
  public:
    explicit IoSpace(MachineBus& machine);
    IoSpace(const IoSpace&) = delete;
    IoSpace& operator=(const IoSpace&) = delete;

    // Null when the range is not inside one mappable region (or is empty).
    uint8_t* map(uint64_t physical, size_t length);
    // False when no mapping of exactly this base and length is open.
    bool unmap(const void* base, size_t length);
    size_t mappings() const;

    // The physical address behind [host, host + length), which must lie inside one mapping; false
    // otherwise.
    bool translate(const volatile uint8_t* host, size_t length, uint64_t& physical) const;

    uint8_t readRegister(const volatile uint8_t* reg);
    void writeRegister(volatile uint8_t* reg, uint8_t value);
    void readRegisters(const volatile uint8_t* reg, uint8_t* buffer, size_t count);
    void writeRegisters(volatile uint8_t* reg, const uint8_t* buffer, size_t count);

    uint8_t inb(uint32_t port);
    uint16_t inw(uint32_t port);
    void outb(uint32_t port, uint8_t value);
    void outw(uint32_t port, uint16_t value);

  private:
    struct Mapping {
        uint8_t* host;
        size_t length;
        uint64_t physical;
    };

    uint64_t physicalOf(const volatile uint8_t* host, size_t length) const;

    MachineBus& machine_;
    mutable std::shared_mutex mu_;
    std::vector<Mapping> mappings_;
};

}  // namespace nt::detail
