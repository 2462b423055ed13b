// The device behind a region of physical memory, told about accesses that go through the machine's
// access path (PhysicalMemory::read*/write*). Accesses through a host pointer from PhysicalMemory::map
// reach the bytes directly and tell nobody; such a device sees them when it is polled.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

class MemoryDevice {
  public:
    virtual ~MemoryDevice() = default;
    // Before bytes [offset, offset + length) of the region are read: a chance to bring them up to date
    // (a card whose self-test ended meanwhile sets its ready bit).
    virtual void memoryRead(uint32_t offset, size_t length) = 0;
    // After bytes [offset, offset + length) of the region were written.
    virtual void memoryWritten(uint32_t offset, size_t length) = 0;
};

}  // namespace sim
