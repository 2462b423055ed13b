/*
 * Tests PortBus, which routes 8- and 16-bit port reads and writes to PortDevice objects that claim
 * port ranges. Unclaimed ports read as all ones and drop writes. claim refuses ranges that overlap
 * or pass the last port, and release frees a device's ports. A word access goes to the device that
 * owns its first port; if that device has no word handlers it gets two byte accesses, low byte
 * first. When recording is on, the bus keeps each access in order until takeRecord hands the list
 * over.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sim/machine/PortBus.h"

namespace {

using sim::PortAccess;

// Logs every call it gets, with the width the bus used.
class LoggingDevice : public sim::PortDevice {
  public:
    // The letter op says which handler ran; capitals mean the bus called a 16-bit handler.
    struct Call {
        char op;  // 'r' 'w' 'R' 'W' (capitals: 16-bit)
        uint16_t port;
        uint16_t value;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    uint8_t in8(uint16_t port) override {
        calls.push_back({'r', port, 0});
        // Returns the low byte of the port number, so each read shows which port answered.
        return static_cast<uint8_t>(port);
    }
    void out8(uint16_t port, uint8_t value) override { calls.push_back({'w', port, value}); }
};

// Overrides the 16-bit handlers, so the bus can pass word accesses to it whole instead of
// splitting them.
class WordDevice : public LoggingDevice {
  public:
    uint16_t in16(uint16_t port) override {
        calls.push_back({'R', port, 0});
        return 0xBEEF;
    }
    void out16(uint16_t port, uint16_t value) override { calls.push_back({'W', port, value}); }
};

TEST(PortBus, UnclaimedPortsFloatHighAndDropWrites) {
    sim::PortBus bus;
    EXPECT_EQ(bus.inb(0x220), 0xFF);
    EXPECT_EQ(bus.inw(0x618), 0xFFFF);
    bus.outb(0x94, 0x7F);
    bus.outw(0x74, 0x1234);

    LoggingDevice device;
    ASSERT_TRUE(bus.claim(0x300, 4, device));
    EXPECT_FALSE(bus.claim(0x303, 2, device)) << "overlap";
    // 0xFFFE plus four ports would pass 0xFFFF, so the claim is refused.
    EXPECT_FALSE(bus.claim(0xFFFE, 4, device)) << "past the last port";
    EXPECT_EQ(bus.inb(0x2FF), 0xFF);
    EXPECT_EQ(bus.inb(0x304), 0xFF);
    EXPECT_EQ(bus.inb(0x303), 0x03);
    // release frees every port the device claimed, so port 0x303 floats again and can be claimed
    // anew.
    bus.release(device);
    EXPECT_EQ(bus.inb(0x303), 0xFF);
    EXPECT_TRUE(bus.claim(0x303, 2, device));
}

TEST(PortBus, WordAccessesReachTheDeviceWhole) {
    sim::PortBus bus;
    WordDevice words;
    LoggingDevice next;
    ASSERT_TRUE(bus.claim(0x74, 2, words));
    ASSERT_TRUE(bus.claim(0x76, 1, next));

    bus.outw(0x74, 0x0012);
    EXPECT_EQ(bus.inw(0x75), 0xBEEF);  // its second port belongs to `next`: still one call to `words`
    bus.outb(0x75, 0x7F);
    EXPECT_EQ(words.calls,
              (std::vector<LoggingDevice::Call>{{'W', 0x74, 0x0012}, {'R', 0x75, 0}, {'w', 0x75, 0x7F}}));
    EXPECT_TRUE(next.calls.empty());

    // A device without word registers is given the two bytes of its own ports, low first.
    LoggingDevice bytes;
    ASSERT_TRUE(bus.claim(0x100, 8, bytes));
    // inw(0x105) is made of in8(0x105) as the low byte and in8(0x106) as the high byte, which
    // gives 0x0605.
    EXPECT_EQ(bus.inw(0x105), 0x0605);
    // Split the same way: 0xB2 goes to 0x102 and 0xA1 to 0x103.
    bus.outw(0x102, 0xA1B2);
    EXPECT_EQ(bytes.calls, (std::vector<LoggingDevice::Call>{
                               {'r', 0x105, 0}, {'r', 0x106, 0}, {'w', 0x102, 0xB2}, {'w', 0x103, 0xA1}}));
}

TEST(PortBus, RecorderKeepsAccessesInOrder) {
    sim::PortBus bus;
    LoggingDevice device;
    ASSERT_TRUE(bus.claim(0x221, 1, device));
    bus.outb(0x221, 1);  // not recorded: recorder off
    bus.setRecording(true);
    bus.outb(0x221, 3);
    bus.outw(0x74, 0x0008);
    EXPECT_EQ(bus.inb(0x221), 0x21);
    // Each entry holds the direction, width, port, value, and whether a device claimed the port;
    // the write to unclaimed 0x74 is recorded with false.
    const std::vector<PortAccess> expected = {
        {PortAccess::Direction::Out, 8, 0x221, 3, true},
        {PortAccess::Direction::Out, 16, 0x74, 0x0008, false},
        {PortAccess::Direction::In, 8, 0x221, 0x21, true},
    };
    EXPECT_EQ(bus.takeRecord(), expected);
    // takeRecord empties the record, so a second call straight away returns nothing.
    EXPECT_TRUE(bus.takeRecord().empty());
}

}  // namespace
