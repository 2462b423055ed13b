// The physical address space of the simulated machine: regions of bytes at physical addresses (the
// BIOS ROM, the cards' shared-memory windows, NVRAM pages), each backed by host memory that its owner
// keeps alive while the region is in place.
//
// map() is what a driver's mapping of I/O space gets: a host pointer into the region's bytes. Every
// mapping of the same physical range yields the same host bytes, so a window mapped whole and its
// control byte mapped apart alias as on the hardware; a banked NVRAM page changes under an existing
// mapping when the bank register changes. A range that is not wholly inside one mappable region cannot
// be mapped (a driver sees "no window").
//
// read*/write* are the register access path: unbacked bytes read 0xFF and writes to them are dropped,
// writes to read-only regions are dropped, and the region's device is told (MemoryDevice). Multi-byte
// values are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <span>

#include "sim/machine/MemoryDevice.h"

namespace sim {

class PhysicalMemory {
  public:
    // Physical addresses are below 4 GB, as on the 32-bit machines the drivers were written for.
    static constexpr uint64_t kAddressLimit = uint64_t{1} << 32;

    PhysicalMemory() = default;
    PhysicalMemory(const PhysicalMemory&) = delete;
    PhysicalMemory& operator=(const PhysicalMemory&) = delete;

    // Places `bytes` (borrowed) at physical `base`. `device` (borrowed, may be null) is told about
    // accesses on the access path. Fails when the region is empty, crosses the address limit or
    // overlaps another region.
    bool addRegion(uint64_t base, std::span<uint8_t> bytes, MemoryDevice* device = nullptr,
                   bool readOnly = false);
    bool removeRegion(uint64_t base);
    // Failure injection: a region that is not mappable still answers the access path, but map() of
    // any range in it fails.
    bool setMappable(uint64_t base, bool mappable);

    // Host bytes of [phys, phys + length), or an empty span when the range is not inside one mappable
    // region (or length is 0).
    std::span<uint8_t> map(uint64_t phys, size_t length) const;
    // Whether every byte of the range is backed by some region.
    bool backed(uint64_t phys, size_t length) const;

    uint8_t read8(uint64_t phys) const;
    uint16_t read16(uint64_t phys) const;
    uint32_t read32(uint64_t phys) const;
    void write8(uint64_t phys, uint8_t value);
    void write16(uint64_t phys, uint16_t value);
    void write32(uint64_t phys, uint32_t value);
    void read(uint64_t phys, std::span<uint8_t> out) const;
    void write(uint64_t phys, std::span<const uint8_t> in);

  private:
    struct Region {
        uint64_t base = 0;
        std::span<uint8_t> bytes;
        MemoryDevice* device = nullptr;
        bool readOnly = false;
        bool mappable = true;
    };

    // The region holding `phys`, or null; caller holds mu_.
    const Region* find(uint64_t phys) const;

    mutable std::shared_mutex mu_;
    std::map<uint64_t, Region> regions_;  // by base
};

}  // namespace sim
