// The machine as the drivers' probes see it: each test performs the reads and writes a probe does and
// decodes them with the probe's own arithmetic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/machine/CardBuilder.h"
#include "sim/machine/Machine.h"

namespace {

using sim::CardKind;
using sim::Machine;
using sim::MachineDescription;

// Reports the creation error through EXPECT and returns the pointer, null or not, for the caller's
// ASSERT.
std::unique_ptr<Machine> build(const MachineDescription& description) {
    std::string error;
    auto machine = Machine::create(description, &error);
    EXPECT_NE(machine, nullptr) << error;
    return machine;
}

// The card's window, IRQ and NVRAM address are what the ISA probe below reads back from the
// configuration bytes.
MachineDescription::Card isaCard(uint16_t base, uint32_t window, unsigned irq, uint32_t nvram) {
    return sim::CardBuilder::isa(base, window).irq(irq).nvramAt(nvram);
}

MachineDescription::Card idPortCard(uint16_t base, uint16_t id, uint32_t window, unsigned irq) {
    return sim::CardBuilder::idPort(base, id, window).irq(irq);
}

// IRQ 7 and I/O base 0 are the defaults; the refusal cases use the IRQ argument to ask for values
// a card cannot give.
MachineDescription::Card posCard(unsigned slot, uint16_t id, uint32_t window, unsigned irq = 7,
                                 uint16_t ioBase = 0) {
    return sim::CardBuilder::optionSelect(slot, id, window).irq(irq).ioBase(ioBase);
}

// The window-select byte as the probes read it (identification-port byte, option-select p23).
uint32_t selectedWindow(uint16_t f) {
    // If bit 7 is set, bits 1 to 4 pick an 8 KB step above 0x60 × 8 KB: 5 gives 0x65 × 8192 =
    // 0xCA000. Otherwise bits 2 to 4 pick a 16 KB step above 0x30 × 16 KB: 2 gives 0x32 × 16384 =
    // 0xC8000.
    return (f & 0x80) != 0 ? (((f >> 1) & 0x0F) + 0x60u) << 13 : (((f >> 2) & 7) + 0x30u) << 14;
}

TEST(Probe, IsaCardsAnswerTheirConfigurationBytes) {
    MachineDescription d;
    d.biosIdByte = 0x34;
    d.modelByte = 0xF8;
    d.cards = {isaCard(0x220, 0xD2800, 9, 0xE0000), isaCard(0x2A0, 0xEF800, 7, 0xD4000)};
    auto machine = build(d);
    ASSERT_TRUE(machine);
    sim::PortBus& ports = machine->ports();
    sim::PhysicalMemory& memory = machine->memory();

    // The model byte from the description reads back at 0xFFFFE and the BIOS id byte at 0xFE000;
    // that page can also be mapped.
    EXPECT_EQ(memory.read8(0xFFFFE), 0xF8);
    EXPECT_EQ(memory.read8(0xFE000), 0x34);
    EXPECT_FALSE(memory.map(0xFE000, 1).empty());

    struct Expect {
        uint16_t base;
        bool present;
        uint32_t window;
        bool highIrq;
        uint32_t nvram;
    };
    // 0x260 has no card, so its four bytes float; the other two bases carry the cards described
    // above.
    for (const Expect& e : {Expect{0x220, true, 0xD2800, true, 0xE0000}, Expect{0x260, false, 0, false, 0},
                            Expect{0x2A0, true, 0xEF800, false, 0xD4000}}) {
        SCOPED_TRACE(e.base);
        uint8_t b[4];
        bool anyFF = false;
        for (uint16_t i = 0; i < 4; ++i) {
            b[i] = ports.inb(static_cast<uint16_t>(e.base + i));
            anyFF |= b[i] == 0xFF;
        }
        // A probe treats the card as present only if none of its four bytes reads 0xFF.
        EXPECT_EQ(!anyFF, e.present);
        if (!e.present) continue;
        // Bit 4 of byte 2 picks the 0xD0000 or 0xE0000 segment and its low nibble the 4 KB page;
        // 0x800 then moves to the upper half. For example 0xD2800 has bit 4 set and nibble 2.
        const uint32_t window = ((b[2] & 0x10) != 0 ? 0xD0000u : 0xE0000u) + (b[2] & 0x0Fu) * 4096 + 0x800;
        EXPECT_EQ(window, e.window);
        // Bit 0 of byte 3 is set for the IRQ 9 card and clear for the IRQ 7 card.
        EXPECT_EQ((b[3] & 1) != 0, e.highIrq);
        // Bits 0 to 4 of byte 0 count 4 KB pages above 0xD0000: 0xE0000 is 0x10 and 0xD4000 is 4.
        const uint32_t nvram = (0xD0u + (b[0] & 0x1F)) * 4096;
        EXPECT_EQ(nvram, e.nvram);
        // The decoded window and NVRAM can be mapped at full size: 2 KB for the window, and 8 KB
        // for the fixed and banked NVRAM pages.
        EXPECT_EQ(memory.map(window, 2048).size(), 2048u);
        EXPECT_EQ(memory.map(nvram, 8192).size(), 8192u);
    }
}

TEST(Probe, IdentificationPortCardsAnswerAtBasePlus0x18) {
    MachineDescription d;
    d.cards = {idPortCard(0x640, 0xEFCB, 0xCA000, 11), idPortCard(0x6C0, 0xEECF, 0xC8000, 7)};
    auto machine = build(d);
    ASSERT_TRUE(machine);
    sim::PortBus& ports = machine->ports();

    struct Found {
        uint16_t base, id;
        uint32_t window;
        unsigned irq;
        bool operator==(const Found&) const = default;
    };
    std::vector<Found> found;
    for (uint16_t base : {0x600, 0x640, 0x680, 0x6C0}) {
        // The id is a word at base+0x18. Bases with no card must read 0xFFFF, and any other
        // unknown id fails the test.
        const uint16_t id = ports.inw(static_cast<uint16_t>(base + 0x18));
        if (id != 0xEECF && id != 0xEFCA && id != 0xEFCB) {
            EXPECT_EQ(id, 0xFFFF) << base;
            continue;
        }
        // These are the probe's own register writes, made before it reads the configuration byte
        // at base+0x10.
        ports.outb(base, 0);
        ports.outb(static_cast<uint16_t>(base + 1), 8);
        for (uint16_t i = 0; i < 4; ++i)
            EXPECT_NE(ports.inb(static_cast<uint16_t>(base + i)), 0xFF) << base + i;
        const uint8_t f = ports.inb(static_cast<uint16_t>(base + 0x10));
        // Bit 6 of the byte at base+0x10 picks IRQ 11, otherwise 7.
        found.push_back({base, id, selectedWindow(f), (f & 0x40) != 0 ? 11u : 7u});
    }
    EXPECT_EQ(found, (std::vector<Found>{{0x640, 0xEFCB, 0xCA000, 11}, {0x6C0, 0xEECF, 0xC8000, 7}}));
    // The write of 8 to base+1 is still there when read back.
    EXPECT_EQ(ports.inb(0x641), 8) << "the probe's register writes are kept";
    for (const Found& f : found) {
        EXPECT_EQ(machine->memory().map(f.window, 2048).size(), 2048u);
        EXPECT_EQ(machine->memory().map(f.window + 0x800, 2048).size(), 2048u) << "the NVRAM page";
    }
}

TEST(Probe, OptionSelectSlotsAnswerIdsAndOptionBytes) {
    MachineDescription d;
    d.optionSelectBus = true;
    d.systemBoardId = 0xEE7E;
    d.cards = {posCard(2, 0xEFCB, 0xCC000, 11, 0x1000), posCard(3, 0xE012, 0xC6800),
               posCard(4, 0xEECF, 0xDC000), posCard(6, 0xFFE2, 0xD4000), posCard(7, 0x1234, 0)};
    auto machine = build(d);
    ASSERT_TRUE(machine);
    sim::PortBus& ports = machine->ports();

    // 0x7F at port 0x94 selects the system board, whose id then reads at 0x100; 0xFF selects
    // nothing.
    ports.outb(0x94, 0x7F);
    EXPECT_EQ(ports.inw(0x100), 0xEE7E);
    ports.outb(0x94, 0xFF);
    EXPECT_EQ(ports.inw(0x100), 0xFFFF) << "nothing selected";

    struct Slot {
        uint16_t id;
        uint32_t window;
        unsigned irq;
        uint16_t ioBase;
        bool operator==(const Slot&) const = default;
    };
    std::vector<Slot> slots;
    for (unsigned i = 1; i <= 8; ++i) {
        // Writing slot + 7 to port 0x96 selects a slot, so slot 1 is 8. Writing 0 afterwards
        // deselects it before the next slot.
        ports.outb(0x96, static_cast<uint8_t>(i + 7));
        const uint16_t id = ports.inw(0x100);
        const uint16_t p23 = ports.inw(0x102);
        const uint16_t p56 = ports.inw(0x105);
        ports.outb(0x96, 0);
        Slot slot{id, 0, 7, 0};
        switch (id) {
            case 0x917D:
            case 0xEFCB:
                // The low six bits of the byte pair at 0x105 are the I/O base in 1 KB steps: 4
                // gives 0x1000.
                slot.ioBase = static_cast<uint16_t>((p56 & 0x3F) << 10);
                slot.window = selectedWindow(p23);
                slot.irq = (p23 & 0x40) != 0 ? 11 : 7;
                break;
            case 0xE012:
                // Bits 1 to 3 pick a 16 KB step above 0xC2800: 0xC6800 is step 1.
                slot.window = ((p23 >> 1) & 7u) * 0x4000 + 0xC2800;
                break;
            case 0xEECE:
            case 0xEECF:
                slot.window = 0xDC000;
                break;
            case 0xFFE2:
                // Bits 1 and 2 count 32 KB steps down from 0xDC000: 0xD4000 is step 1.
                slot.window = 0xDC000 - ((p23 >> 1) & 3u) * 0x8000;
                break;
            // An id the probe does not know, such as 0x1234, keeps window 0, IRQ 7 and I/O base 0.
            default:
                break;
        }
        slots.push_back(slot);
    }
    // Slots 1, 5 and 8 have no card and read 0xFFFF.
    const std::vector<Slot> expected = {
        {0xFFFF, 0, 7, 0}, {0xEFCB, 0xCC000, 11, 0x1000}, {0xE012, 0xC6800, 7, 0}, {0xEECF, 0xDC000, 7, 0},
        {0xFFFF, 0, 7, 0}, {0xFFE2, 0xD4000, 7, 0},       {0x1234, 0, 7, 0},       {0xFFFF, 0, 7, 0},
    };
    EXPECT_EQ(slots, expected);
    for (const Slot& s : slots) {
        if (s.window != 0) {
            EXPECT_EQ(machine->memory().map(s.window, 2048).size(), 2048u) << std::hex << s.window;
        }
    }
    // The 0xEFCB card's registers are where its option bytes say.
    ports.outb(0x1000, 0);
    // Registers answer at 0x1000, which the option bytes above gave as the I/O base.
    ports.outb(0x1001, 8);
    EXPECT_EQ(ports.inb(0x1001), 8);
}

TEST(Probe, CmosExtendedBankAndBoardRegisters) {
    MachineDescription d;
    d.cmos[0x0A] = 0x26;
    d.cmos[0x49] = 0x11;
    d.cmos[0x05] = 0x55;
    d.cmos[0x03] = 0x33;
    d.cmosExtended[0x49 - 0x40] = 0x9A;
    d.boardRegisters = true;
    d.boardPrimary[0] = 0xE5;
    d.boardPrimary[2] = 0xE1;
    d.boardAux[0x48] = 0x01;
    d.boardAux[0x4E] = 0x05;
    auto machine = build(d);
    ASSERT_TRUE(machine);
    sim::PortBus& ports = machine->ports();

    // The power bytes as the option-select probe reads them.
    ports.outb(0x70, 0x0A);
    // Register A is read first so that bit 4 can be set and later cleared without changing its
    // other bits.
    const uint8_t a = ports.inb(0x71);
    ports.outb(0x71, a | 0x10);
    ports.outb(0x70, 0x49);
    // With bit 4 set, index 0x49 reads cmosExtended[0x09] instead of cmos[0x49].
    EXPECT_EQ(ports.inb(0x71), 0x9A) << "extended bank while register A bit 4 is set";
    ports.outb(0x70, 0x0A);
    ports.outb(0x71, a & ~0x10);
    ports.outb(0x70, 0x49);
    EXPECT_EQ(ports.inb(0x71), 0x11);
    ports.outb(0x70, 5);
    EXPECT_EQ(ports.inb(0x71), 0x55);
    ports.outb(0x70, 0x83);  // NMI mask bit is not part of the number
    EXPECT_EQ(ports.inb(0x71), 0x33);
    // Register A is back to its described value 0x26 once bit 4 is cleared again.
    EXPECT_EQ(machine->cmos().reg(0x0A), 0x26);

    // Board information: save the index, read registers 0 and 2, then the aux pair, restore.
    ports.outb(0x3D6, 0x31);
    // The primary index register at 0x3D6 reads back what was written to it, which is what lets
    // the probe save and restore it.
    const uint8_t saved = ports.inb(0x3D6);
    EXPECT_EQ(saved, 0x31);
    ports.outb(0x3D6, 0);
    EXPECT_EQ(ports.inb(0x3D7), 0xE5);
    ports.outb(0x3D6, 2);
    EXPECT_EQ(ports.inb(0x3D7), 0xE1);
    // The aux pair is index 0x3D0 and data 0x3D1, separate from the primary pair at 0x3D6/0x3D7.
    ports.outb(0x3D0, 0x48);
    EXPECT_EQ(ports.inb(0x3D1), 0x01);
    ports.outb(0x3D0, 0x4E);
    EXPECT_EQ(ports.inb(0x3D1), 0x05);
    ports.outb(0x3D6, saved);
    // Restoring the saved index leaves the primary index where it started.
    EXPECT_EQ(machine->boardRegisters()->primaryIndex(), 0x31);

    MachineDescription bare;
    auto plain = build(bare);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->ports().inb(0x3D7), 0xFF) << "no board registers: the ports float";
    EXPECT_EQ(plain->ports().inw(0x100), 0xFFFF) << "no option-select bus";
}

TEST(Probe, DescriptionsACardCannotExpressAreRefused) {
    struct Case {
        const char* what;
        MachineDescription::Card card;
    };
    // An ISA card with NVRAM address 0 is one of the descriptions refused below.
    MachineDescription::Card noNvramAddress = isaCard(0x220, 0xD2800, 7, 0);
    const std::vector<Case> cases = {
        {"ISA base", isaCard(0x230, 0xD2800, 7, 0xE0000)},
        {"ISA window off the upper half-page", isaCard(0x220, 0xD2000, 7, 0xE0000)},
        {"ISA window below 0xD0000", isaCard(0x220, 0xC2800, 7, 0xE0000)},
        {"ISA IRQ 5", isaCard(0x220, 0xD2800, 5, 0xE0000)},
        {"ISA NVRAM address", noNvramAddress},
        {"id-port base", idPortCard(0x610, 0xEFCB, 0xC8000, 7)},
        {"id-port window", idPortCard(0x600, 0xEFCB, 0xC9000, 7)},
        {"id-port IRQ 9", idPortCard(0x600, 0xEFCB, 0xC8000, 9)},
        {"option-select slot 9", posCard(9, 0xE012, 0xC2800)},
        {"0xE012 window", posCard(1, 0xE012, 0xC3000)},
        {"0xE012 IRQ 11", posCard(1, 0xE012, 0xC2800, 11)},
        {"0xEECE window", posCard(1, 0xEECE, 0xD8000)},
        {"0xEFCB I/O base", posCard(1, 0xEFCB, 0xC8000, 7, 0x220)},
    };
    for (const Case& c : cases) {
        MachineDescription d;
        // The option-select bus is on for every case, so each refusal comes from the card itself.
        d.optionSelectBus = true;
        d.cards = {c.card};
        std::string error;
        EXPECT_EQ(Machine::create(d, &error), nullptr) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }

    MachineDescription clash;
    // Both ISA cards ask for window 0xD2800, and the error names the second card as "card 2".
    clash.cards = {isaCard(0x220, 0xD2800, 7, 0xE0000), isaCard(0x260, 0xD2800, 7, 0xE2000)};
    std::string error;
    EXPECT_EQ(Machine::create(clash, &error), nullptr);
    EXPECT_NE(error.find("card 2"), std::string::npos) << error;

    MachineDescription noBus;
    noBus.cards = {posCard(1, 0xE012, 0xC2800)};
    // An option-select card is refused when the machine has no option-select bus.
    EXPECT_EQ(Machine::create(noBus, &error), nullptr);
}

TEST(Probe, UnmappableWindowStillAnswersItsRegisters) {
    MachineDescription d;
    d.cards = {isaCard(0x220, 0xD2800, 7, 0xE0000)};
    // The window cannot be mapped even as a single byte, but the card's configuration ports still
    // answer.
    d.cards[0].windowMappable = false;
    auto machine = build(d);
    ASSERT_TRUE(machine);
    EXPECT_NE(machine->ports().inb(0x222), 0xFF);
    EXPECT_TRUE(machine->memory().map(0xD2800, 2048).empty());
    EXPECT_TRUE(machine->memory().map(0xD2800 + 2047, 1).empty());
}

}  // namespace
