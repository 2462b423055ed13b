/*
 * Tests PhysicalMemory, which maps guest physical addresses onto host byte arrays added as
 * regions. A region may name a MemoryDevice and may be read-only. There are two ways in: map()
 * hands out a span straight into a region's bytes, and only for a range wholly inside one mappable
 * region; read/write calls go through the access path, which lets unbacked addresses read as 0xFF,
 * drops writes to read-only or unbacked bytes, and tells the device the offset and length of each
 * access it makes.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sim/machine/PhysicalMemory.h"

namespace {

// Records the offset and length of every access the memory reports to a device, so a test can
// compare them against an exact list.
struct Told : sim::MemoryDevice {
    std::vector<std::pair<uint32_t, size_t>> reads, writes;
    void memoryRead(uint32_t offset, size_t length) override { reads.emplace_back(offset, length); }
    void memoryWritten(uint32_t offset, size_t length) override { writes.emplace_back(offset, length); }
};

TEST(PhysicalMemory, MappingsOfOneRangeAlias) {
    std::array<uint8_t, 2048> window{};
    sim::PhysicalMemory memory;
    // The memory uses the array itself, so writes through the memory show up in window.
    ASSERT_TRUE(memory.addRegion(0xD2800, window));

    std::span<uint8_t> whole = memory.map(0xD2800, 2048);
    std::span<uint8_t> control = memory.map(0xD2800 + 2047, 1);
    ASSERT_EQ(whole.size(), 2048u);
    ASSERT_EQ(control.size(), 1u);
    // Both spans point into the same array, so a write through one shows in the other.
    EXPECT_EQ(&whole[2047], &control[0]);
    EXPECT_EQ(memory.map(0xD2800, 2048).data(), whole.data()) << "a second mapping sees the same bytes";

    control[0] = 0x0B;
    EXPECT_EQ(whole[2047], 0x0B);
    EXPECT_EQ(memory.read8(0xD2800 + 2047), 0x0B);
    // 303 is 0x012F, stored low byte first.
    memory.write16(0xD2800 + 6, 303);
    EXPECT_EQ(whole[6], 0x2F);
    EXPECT_EQ(whole[7], 0x01);
    // Bytes 4 to 7 read as 00 00 2F 01, which little-endian order makes 0x012F0000.
    EXPECT_EQ(memory.read32(0xD2800 + 4), 0x012F0000u);
}

TEST(PhysicalMemory, UnbackedAndUnmappableRanges) {
    std::array<uint8_t, 2048> a{}, b{};
    sim::PhysicalMemory memory;
    ASSERT_TRUE(memory.addRegion(0xC0000, a));
    ASSERT_TRUE(memory.addRegion(0xC0800, b));
    // A region is refused if it overlaps one already added at either end, and also if it runs past
    // 4 GB.
    EXPECT_FALSE(memory.addRegion(0xC0400, a)) << "overlap";
    EXPECT_FALSE(memory.addRegion(0xBFC00, b)) << "overlap from below";
    EXPECT_FALSE(memory.addRegion(0xFFFFFFFF, b)) << "past 4 GB";

    EXPECT_EQ(memory.read8(0), 0xFF);
    // The unbacked byte at 0xBFFFF reads as 0xFF and is the low byte; the high byte is byte 0 of
    // region a, which is zero.
    EXPECT_EQ(memory.read16(0xBFFFF), 0x00FF) << "low byte unbacked, high byte in the region";
    EXPECT_TRUE(memory.map(0, 2048).empty()) << "page 0 is nothing";
    // The range is fully backed, but a mapping has to lie inside a single region.
    EXPECT_TRUE(memory.map(0xC0400, 2048).empty()) << "two regions are not one mapping";
    EXPECT_TRUE(memory.map(0xC0800, 4096).empty()) << "runs past the region";
    // backed() accepts a range covered by two adjacent regions, and fails once the range runs one
    // byte past them.
    EXPECT_TRUE(memory.backed(0xC0000, 4096));
    EXPECT_FALSE(memory.backed(0xC0000, 4097));
    memory.write8(0x1000, 1);  // dropped

    // The region is still backed but can no longer be mapped; reads and writes through the access
    // path keep working.
    ASSERT_TRUE(memory.setMappable(0xC0800, false));
    EXPECT_TRUE(memory.map(0xC0800, 2048).empty());
    memory.write8(0xC0801, 0x5A);
    EXPECT_EQ(memory.read8(0xC0801), 0x5A) << "an unmappable window still answers the access path";
}

TEST(PhysicalMemory, AccessPathTellsTheDeviceAndHonoursReadOnly) {
    std::array<uint8_t, 16> rom{};
    rom[14] = 0xFC;
    std::array<uint8_t, 64> window{};
    Told device;
    sim::PhysicalMemory memory;
    // The final true makes this region read-only: the write below is dropped and the byte keeps
    // 0xFC.
    ASSERT_TRUE(memory.addRegion(0xFFFF0, rom, nullptr, true));
    ASSERT_TRUE(memory.addRegion(0xD0000, window, &device));

    memory.write8(0xFFFFE, 0x00);
    EXPECT_EQ(memory.read8(0xFFFFE), 0xFC);

    const uint8_t bytes[4] = {1, 2, 3, 4};
    memory.write(0xD0000 + 62, bytes);  // two bytes in, two past the region
    EXPECT_EQ(window[63], 2);
    EXPECT_EQ(memory.read8(0xD0000 + 63), 2);
    // The device hears only about the two bytes that landed, at region offset 62.
    EXPECT_EQ(device.writes, (std::vector<std::pair<uint32_t, size_t>>{{62, 2}}));
    // The read of window[63] is reported too, as offset 63, length 1.
    EXPECT_EQ(device.reads, (std::vector<std::pair<uint32_t, size_t>>{{63, 1}}));
    std::span<uint8_t> mapped = memory.map(0xD0000, 64);
    mapped[0] = 9;
    EXPECT_EQ(device.writes.size(), 1u) << "a mapping writes behind the device's back";
}

}  // namespace
