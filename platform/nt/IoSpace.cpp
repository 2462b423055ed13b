/*
 * Keeps the list of host-to-physical mappings of machine memory handed to drivers and routes
 * register accesses through them to the machine bus, so the device behind the memory sees each
 * access. Mapping and unmapping take the mutex exclusively; lookups share it. A register access
 * that no single mapping covers stops the machine. Port accesses need no mapping and are limited
 * to 16-bit port numbers.
 */
#include "platform/nt/IoSpace.h"

#include <algorithm>
#include <mutex>
#include <span>

#include "platform/nt/Ke.h"

namespace nt::detail {

namespace {

// Bug check code of a register access outside every mapping.
constexpr ULONG kBadRegisterAccess = 0x000000BE;

}  // namespace

IoSpace::IoSpace(MachineBus& machine) : machine_(machine) {}

uint8_t* IoSpace::map(uint64_t physical, size_t length) {
    const std::span<uint8_t> bytes = machine_.mapPhysical(physical, length);
    if (bytes.empty()) return nullptr;
    std::unique_lock lock(mu_);
    // Mapping the same range twice adds two entries, and each unmap removes only the first match.
    mappings_.push_back({bytes.data(), bytes.size(), physical});
    return bytes.data();
}

bool IoSpace::unmap(const void* base, size_t length) {
    std::unique_lock lock(mu_);
    auto it = std::find_if(mappings_.begin(), mappings_.end(),
                           [&](const Mapping& m) { return m.host == base && m.length == length; });
    if (it == mappings_.end()) return false;
    mappings_.erase(it);
    return true;
}

size_t IoSpace::mappings() const {
    std::shared_lock lock(mu_);
    return mappings_.size();
}

bool IoSpace::translate(const volatile uint8_t* host, size_t length, uint64_t& physical) const {
    const auto address = reinterpret_cast<uintptr_t>(host);
    std::shared_lock lock(mu_);
    for (const Mapping& m : mappings_) {
        const auto begin = reinterpret_cast<uintptr_t>(m.host);
        // Compares differences instead of sums so nothing overflows. With a 16-byte mapping, an
        // access at offset 12 of length 4 fits (4 <= 16 - 12), but one of length 5 does not.
        if (address >= begin && address - begin < m.length && length <= m.length - (address - begin)) {
            physical = m.physical + (address - begin);
            return true;
        }
    }
    return false;
}

uint64_t IoSpace::physicalOf(const volatile uint8_t* host, size_t length) const {
    uint64_t physical = 0;
    if (!translate(host, length, physical)) {
        // KeBugCheckEx never returns, so the zero default never reaches the bus.
        KeBugCheckEx(kBadRegisterAccess, reinterpret_cast<ULONG_PTR>(host), length, 0, 0);
    }
    return physical;
}

uint8_t IoSpace::readRegister(const volatile uint8_t* reg) {
    return machine_.readPhysical8(physicalOf(reg, 1));
}

void IoSpace::writeRegister(volatile uint8_t* reg, uint8_t value) {
    machine_.writePhysical8(physicalOf(reg, 1), value);
}

void IoSpace::readRegisters(const volatile uint8_t* reg, uint8_t* buffer, size_t count) {
    // A zero count returns before translation, so an empty access neither reaches the bus nor
    // stops the machine, whatever the pointer.
    if (count == 0) return;
    machine_.readPhysical(physicalOf(reg, count), std::span(buffer, count));
}

void IoSpace::writeRegisters(volatile uint8_t* reg, const uint8_t* buffer, size_t count) {
    if (count == 0) return;
    machine_.writePhysical(physicalOf(reg, count), std::span(buffer, count));
}

uint8_t IoSpace::inb(uint32_t port) {
    // Ports above 0xFFFF read as all ones without touching the bus; the output functions drop
    // writes to them.
    return port <= 0xFFFF ? machine_.inPort8(static_cast<uint16_t>(port)) : 0xFF;
}

uint16_t IoSpace::inw(uint32_t port) {
    return port <= 0xFFFF ? machine_.inPort16(static_cast<uint16_t>(port)) : 0xFFFF;
}

void IoSpace::outb(uint32_t port, uint8_t value) {
    if (port <= 0xFFFF) machine_.outPort8(static_cast<uint16_t>(port), value);
}

void IoSpace::outw(uint32_t port, uint16_t value) {
    if (port <= 0xFFFF) machine_.outPort16(static_cast<uint16_t>(port), value);
}

}  // namespace nt::detail
