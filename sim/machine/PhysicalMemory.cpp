/*
 * Maps physical addresses to non-overlapping regions, kept in a map keyed by base address. Each
 * region is a borrowed byte span with an optional MemoryDevice. Adding or removing regions takes
 * the mutex exclusively, while lookups, map(), read() and write() take it shared. read() and
 * write() walk an access region by region, telling the device before each chunk is read or after
 * it is written. Gaps read as 0xFF, and writes to gaps or read-only regions are dropped.
 */
#include "sim/machine/PhysicalMemory.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace sim {

bool PhysicalMemory::addRegion(uint64_t base, std::span<uint8_t> bytes, MemoryDevice* device, bool readOnly) {
    // The limit check is written as a subtraction so that base + size cannot overflow.
    if (bytes.empty() || base >= kAddressLimit || bytes.size() > kAddressLimit - base) return false;
    std::unique_lock lock(mu_);
    const uint64_t end = base + bytes.size();
    // The first region at or after base must start at or after end, and the one before must end by
    // base. For example, with [0x1000, 0x2000) present, base 0x1800 is refused because the
    // previous region ends at 0x2000.
    auto next = regions_.lower_bound(base);
    if (next != regions_.end() && next->first < end) return false;
    if (next != regions_.begin()) {
        const Region& previous = std::prev(next)->second;
        if (previous.base + previous.bytes.size() > base) return false;
    }
    // New regions start mappable; setMappable() can turn that off later.
    regions_.emplace(base, Region{base, bytes, device, readOnly, true});
    return true;
}

bool PhysicalMemory::removeRegion(uint64_t base) {
    std::unique_lock lock(mu_);
    return regions_.erase(base) == 1;
}

bool PhysicalMemory::setMappable(uint64_t base, bool mappable) {
    std::unique_lock lock(mu_);
    auto it = regions_.find(base);
    if (it == regions_.end()) return false;
    it->second.mappable = mappable;
    return true;
}

const PhysicalMemory::Region* PhysicalMemory::find(uint64_t phys) const {
    // upper_bound finds the first region whose base is above phys, so only the region before it
    // can contain phys. Unsigned subtraction then checks that phys lies inside it.
    auto it = regions_.upper_bound(phys);
    if (it == regions_.begin()) return nullptr;
    const Region& region = std::prev(it)->second;
    return phys - region.base < region.bytes.size() ? &region : nullptr;
}

std::span<uint8_t> PhysicalMemory::map(uint64_t phys, size_t length) const {
    if (length == 0) return {};
    std::shared_lock lock(mu_);
    const Region* region = find(phys);
    if (region == nullptr || !region->mappable) return {};
    const uint64_t offset = phys - region->base;
    // A mapping must fit in the rest of one region; it never spans adjacent regions even when they
    // touch.
    if (length > region->bytes.size() - offset) return {};
    return region->bytes.subspan(offset, length);
}

bool PhysicalMemory::backed(uint64_t phys, size_t length) const {
    std::shared_lock lock(mu_);
    while (length > 0) {
        const Region* region = find(phys);
        if (region == nullptr) return false;
        // Bytes left in this region from phys. A range may continue into an adjacent region, but a
        // gap ends it with false.
        const uint64_t inRegion = region->bytes.size() - (phys - region->base);
        if (inRegion >= length) return true;
        phys += inRegion;
        length -= inRegion;
    }
    return true;
}

void PhysicalMemory::read(uint64_t phys, std::span<uint8_t> out) const {
    std::shared_lock lock(mu_);
    size_t done = 0;
    while (done < out.size()) {
        const uint64_t at = phys + done;
        const Region* region = find(at);
        if (region == nullptr) {
            // Gap bytes are filled one at a time until the next region starts.
            out[done++] = 0xFF;
            continue;
        }
        const uint32_t offset = static_cast<uint32_t>(at - region->base);
        const size_t chunk = std::min(out.size() - done, region->bytes.size() - offset);
        // Called before the copy so the device can bring these bytes up to date first. The shared
        // lock is still held during the call.
        if (region->device) region->device->memoryRead(offset, chunk);
        std::memcpy(out.data() + done, region->bytes.data() + offset, chunk);
        done += chunk;
    }
}

void PhysicalMemory::write(uint64_t phys, std::span<const uint8_t> in) {
    std::shared_lock lock(mu_);
    size_t done = 0;
    while (done < in.size()) {
        const uint64_t at = phys + done;
        const Region* region = find(at);
        if (region == nullptr) {
            ++done;
            continue;
        }
        const uint32_t offset = static_cast<uint32_t>(at - region->base);
        const size_t chunk = std::min(in.size() - done, region->bytes.size() - offset);
        // A read-only chunk is skipped whole and its device is not told, but it still counts as
        // done.
        if (!region->readOnly) {
            std::memcpy(region->bytes.data() + offset, in.data() + done, chunk);
            if (region->device) region->device->memoryWritten(offset, chunk);
        }
        done += chunk;
    }
}

uint8_t PhysicalMemory::read8(uint64_t phys) const {
    uint8_t value = 0;
    read(phys, std::span(&value, 1));
    return value;
}

uint16_t PhysicalMemory::read16(uint64_t phys) const {
    uint8_t b[2];
    read(phys, b);
    // Little-endian: the byte at phys is the low byte.
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t PhysicalMemory::read32(uint64_t phys) const {
    uint8_t b[4];
    read(phys, b);
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

void PhysicalMemory::write8(uint64_t phys, uint8_t value) {
    write(phys, std::span<const uint8_t>(&value, 1));
}

void PhysicalMemory::write16(uint64_t phys, uint16_t value) {
    const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    write(phys, b);
}

void PhysicalMemory::write32(uint64_t phys, uint32_t value) {
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    write(phys, b);
}

}  // namespace sim
