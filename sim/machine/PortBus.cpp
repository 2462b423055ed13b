/*
 * Routes each port access through a 65536-entry owner table to the PortDevice that claimed the
 * port, answers all ones for unclaimed ports, and appends every access to an optional recorder.
 * Claims and releases take mu_ exclusively. Accesses hold it shared across the device call, so a
 * release cannot finish while a device is still being called. The recorder has its own lock and is
 * written only after mu_ is dropped.
 */
#include "sim/machine/PortBus.h"

#include <utility>

namespace sim {

namespace {
constexpr uint32_t kPortCount = 0x10000;
}  // namespace

PortBus::PortBus() : owners_(kPortCount, nullptr) {}

bool PortBus::claim(uint16_t first, uint32_t count, PortDevice& device) {
    // The range is checked before locking. For example, first 0xFFF0 with count 0x10 ends exactly
    // at 0x10000 and is accepted, while count 0x11 is refused.
    if (count == 0 || first + count > kPortCount) return false;
    std::unique_lock lock(mu_);
    // Every port is checked before any is written, so a range that partly overlaps an existing
    // claim leaves the table unchanged.
    for (uint32_t p = first; p < first + count; ++p) {
        if (owners_[p] != nullptr) return false;
    }
    for (uint32_t p = first; p < first + count; ++p) owners_[p] = &device;
    return true;
}

void PortBus::release(PortDevice& device) {
    std::unique_lock lock(mu_);
    // Scans the whole table because one device may hold several separate ranges.
    for (auto& owner : owners_) {
        if (owner == &device) owner = nullptr;
    }
}

PortDevice* PortBus::owner(uint16_t port) const {
    std::shared_lock lock(mu_);
    return owners_[port];
}

uint8_t PortBus::inb(uint16_t port) {
    uint8_t value = 0xFF;
    bool claimed = false;
    {
        std::shared_lock lock(mu_);
        if (PortDevice* device = owners_[port]) {
            value = device->in8(port);
            claimed = true;
        }
    }
    record({PortAccess::Direction::In, 8, port, value, claimed});
    return value;
}

uint16_t PortBus::inw(uint16_t port) {
    uint16_t value = 0xFFFF;
    bool claimed = false;
    {
        std::shared_lock lock(mu_);
        if (PortDevice* device = owners_[port]) {
            value = device->in16(port);
            claimed = true;
        }
    }
    record({PortAccess::Direction::In, 16, port, value, claimed});
    return value;
}

void PortBus::outb(uint16_t port, uint8_t value) {
    bool claimed = false;
    {
        std::shared_lock lock(mu_);
        if (PortDevice* device = owners_[port]) {
            device->out8(port, value);
            claimed = true;
        }
    }
    record({PortAccess::Direction::Out, 8, port, value, claimed});
}

void PortBus::outw(uint16_t port, uint16_t value) {
    bool claimed = false;
    {
        std::shared_lock lock(mu_);
        if (PortDevice* device = owners_[port]) {
            device->out16(port, value);
            claimed = true;
        }
    }
    record({PortAccess::Direction::Out, 16, port, value, claimed});
}

void PortBus::setRecording(bool on) {
    std::lock_guard lock(recordMu_);
    recording_.store(on);
}

std::vector<PortAccess> PortBus::takeRecord() {
    std::lock_guard lock(recordMu_);
    return std::exchange(record_, {});
}

void PortBus::record(const PortAccess& access) {
    // The relaxed check skips the lock while recording is off. The second check under recordMu_
    // keeps an access from being appended after setRecording(false) has returned.
    if (!recording_.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(recordMu_);
    if (recording_.load(std::memory_order_relaxed)) record_.push_back(access);
}

}  // namespace sim
