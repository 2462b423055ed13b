// NVRAM through each access method, with the NVRAM driver's address arithmetic done here as the driver
// does it; and NVRAM kept in files across a rebuilt machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "sim/machine/CardBuilder.h"
#include "sim/machine/Machine.h"
#include "sim/tests/TempDir.h"

namespace {

using sim::CardKind;
using sim::MachineDescription;
using sim::NvramMethod;

// kIsaBase and kIsaNvram are where isaCard puts the ISA card's registers and NVRAM. The Banked4K
// helper maps 8 KB there: a 4 KB fixed page followed by a 4 KB banked page.
constexpr uint16_t kIsaBase = 0x220;
constexpr uint32_t kIsaNvram = 0xE0000;
// kIdBase and kIdWindow place the identification-port card. Its NVRAM page is the second 2 KB of
// kIdWindow, which is where Banked2K maps.
constexpr uint16_t kIdBase = 0x640;
constexpr uint32_t kIdWindow = 0xC8000;
// The shared-memory window of the option-select 0xE012 card; its NVRAM shows at offset 0x840
// inside it.
constexpr uint32_t kE012Window = 0xC6800;

// An empty file name leaves the NVRAM without a backing file. The machine id string is what the
// fixed page later shows at byte 4,048, padded with spaces.
MachineDescription::Card isaCard(const std::string& file = {}) {
    return sim::CardBuilder::isa(kIsaBase, 0xD2800)
        .irq(9)
        .nvramAt(kIsaNvram)
        .nvramFile(file)
        .machineId("733 0001 TERMINAL");
}

MachineDescription::Card idPortCard(uint16_t id, const std::string& file = {}) {
    return sim::CardBuilder::idPort(kIdBase, id, kIdWindow).irq(11).nvramFile(file);
}

MachineDescription::Card posCard(unsigned slot, uint16_t id, uint32_t window, const std::string& file = {}) {
    return sim::CardBuilder::optionSelect(slot, id, window).nvramFile(file);
}

// Reports the creation error through EXPECT so the failure shows why, then hands back the pointer,
// null or not, for the caller's ASSERT.
std::unique_ptr<sim::Machine> build(const MachineDescription& d) {
    std::string error;
    auto machine = sim::Machine::create(d, &error);
    EXPECT_NE(machine, nullptr) << error;
    return machine;
}

// Card 0 is the ISA card (4 KB banks) and card 1 the identification-port card (2 KB banks), each
// with its own optional file.
MachineDescription isaMachine(const std::string& isaFile = {}, const std::string& idFile = {}) {
    MachineDescription d;
    d.cards = {isaCard(isaFile), idPortCard(0xEFCB, idFile)};
    return d;
}

// Card 0 is the 0xE012 card, reached through mapped memory, and card 1 the 0xFFE2 card, reached
// through the port pair.
MachineDescription optionSelectMachine(const std::string& mappedFile = {}, const std::string& portFile = {}) {
    MachineDescription d;
    d.optionSelectBus = true;
    d.systemBoardId = 0xFFE4;
    d.cards = {posCard(1, 0xE012, kE012Window, mappedFile), posCard(2, 0xFFE2, 0xD4000, portFile)};
    return d;
}

// The NVRAM driver's 4 KB banked access (ISA cards): area base 16, skip 160 bytes from 3,936.
class Banked4K {
  public:
    // Maps both pages at once. mapped_ is null when the map fails, which mapped() reports so a
    // test can stop before dereferencing it.
    Banked4K(sim::Machine& m) : ports_(m.ports()), mapped_(m.memory().map(kIsaNvram, 8192).data()) {}
    bool mapped() const { return mapped_ != nullptr; }
    // Turns an area offset into a pointer, loading the bank register only when the bank changes.
    // bankWritten, when given, reports whether this call wrote that register.
    uint8_t* at(uint32_t offset, bool* bankWritten = nullptr) {
        // Area offset 0 is store byte 16.
        uint32_t d = 16 + offset;
        // Store bytes 3,936 to 4,095 are never used. For example, offset 3,920 becomes 3,936, then
        // 4,096, so it lands on bank 1, byte 0.
        if (d >= 3936) d += 160;
        if (bankWritten) *bankWritten = false;
        // Below 4,096 the byte is in the fixed page, which needs no bank write.
        if (d < 4096) return mapped_ + (d & 0xFFF);
        const uint8_t bank = static_cast<uint8_t>((d >> 12) & 7);
        // lastBank_ starts at -1, which no uint8_t equals, so the first banked access always
        // writes the register.
        if (bank != lastBank_) {
            ports_.outb(kIsaBase + 1, bank);
            lastBank_ = bank;
            if (bankWritten) *bankWritten = true;
        }
        // Banked bytes are read through the second 4 KB of the mapping, at the byte's offset
        // within its 4 KB bank.
        return mapped_ + 4096 + (d & 0xFFF);
    }

  private:
    sim::PortBus& ports_;
    uint8_t* mapped_;
    int lastBank_ = -1;
};

// The NVRAM driver's 2 KB banked access (identification-port card): area base 0.
class Banked2K {
  public:
    // Maps only the 2 KB NVRAM page that sits 0x800 into the card's window.
    Banked2K(sim::Machine& m) : ports_(m.ports()), mapped_(m.memory().map(kIdWindow + 0x800, 2048).data()) {}
    bool mapped() const { return mapped_ != nullptr; }
    uint8_t* at(uint32_t d) {
        // Each bank is 2 KB and 6 bits select it, so offset 131,071 is bank 63 and byte 0x7FF.
        const uint8_t bank = static_cast<uint8_t>((d >> 11) & 0x3F);
        if (bank != lastBank_) {
            // Selects register 0x20 at base+3 first; only then does base+2 act as the bank
            // register, as the select-register test below checks.
            ports_.outb(kIdBase + 3, 0x20);
            ports_.outb(kIdBase + 2, bank);
            lastBank_ = bank;
        }
        return mapped_ + (d & 0x7FF);
    }

  private:
    sim::PortBus& ports_;
    uint8_t* mapped_;
    int lastBank_ = -1;
};

// The NVRAM driver's port access: high address, low address (both as words), then the data port.
uint8_t portRead(sim::PortBus& ports, uint32_t address) {
    // The high part is sent as a word to 0x75 and the low byte as a word to 0x74, so both address
    // registers must be written before each data access.
    ports.outw(0x75, static_cast<uint16_t>(address >> 8));
    ports.outw(0x74, static_cast<uint16_t>(address & 0xFF));
    return ports.inb(0x76);
}

void portWrite(sim::PortBus& ports, uint32_t address, uint8_t value) {
    ports.outw(0x75, static_cast<uint16_t>(address >> 8));
    ports.outw(0x74, static_cast<uint16_t>(address & 0xFF));
    // The data is written as a word. Only its low byte, the value, matters to the card, as the
    // readback below shows.
    ports.outw(0x76, value);
}

TEST(Nvram, FourKBanksAndTheSkippedRange) {
    auto machine = build(isaMachine());
    ASSERT_TRUE(machine);
    sim::SioCard& card = machine->card(0);
    ASSERT_EQ(card.nvramMethod(), NvramMethod::Banked4K);
    sim::NvramStore& store = *card.nvram();
    Banked4K nvram(*machine);
    ASSERT_TRUE(nvram.mapped());

    // Starts as true so the check below proves that at() cleared it.
    bool bankWritten = true;
    *nvram.at(3919, &bankWritten) = 0xA1;
    // 3,919 + 16 = 3,935 is still below 3,936, so it stays in the fixed page and needs no bank
    // write.
    EXPECT_FALSE(bankWritten) << "offset 3,919 is in the fixed page";
    EXPECT_EQ(store.read(3935), 0xA1);

    *nvram.at(3920, &bankWritten) = 0xB2;
    EXPECT_TRUE(bankWritten);
    EXPECT_EQ(machine->ports().inb(kIsaBase + 1), 1) << "bank 1 in the bank register";
    // Also shows the skip: store byte 3,936 itself is left untouched.
    EXPECT_EQ(store.read(4096), 0xB2) << "3,920 + 16 skips to 4,096: bank 1, byte 0";
    EXPECT_EQ(store.read(3936), 0x00) << "the skipped range is untouched";

    // The last byte of the area space lands in bank 7's last byte.
    *nvram.at(32592 - 1) = 0xC3;
    // 32,591 + 16 + 160 = 32,767, which is bank 7, byte 0xFFF, the last byte of the 32 KB store.
    EXPECT_EQ(machine->ports().inb(kIsaBase + 1), 7);
    EXPECT_EQ(store.read(32767), 0xC3);

    // A bank switch changes what an existing mapping shows; bank 0 in the banked page aliases the fixed one.
    uint8_t* banked = machine->memory().map(kIsaNvram + 4096, 1).data();
    // A mapping taken before a bank switch follows the switch: after loading bank 1 it shows the
    // 0xB2 written above.
    machine->ports().outb(kIsaBase + 1, 1);
    EXPECT_EQ(*banked, 0xB2);
    machine->ports().outb(kIsaBase + 1, 0);
    *banked = 0x5C;
    // With bank 0 loaded, the banked page and the fixed page are the same store bytes, so a write
    // through one shows in the other.
    EXPECT_EQ(machine->memory().read8(kIsaNvram), 0x5C);
    machine->ports().outb(kIsaBase + 1, 0x0F);
    // Only the low three bits of the written value 0x0F are kept, giving bank 7.
    EXPECT_EQ(card.bankedNvram()->bank(), 7u) << "three bank lines";

    // The machine id at 4,048 of the fixed page, and the flag bit the driver sets at 4,087.
    const uint8_t* page = machine->memory().map(kIsaNvram, 4096).data();
    // The 24 bytes of the id field hold the machineId string from isaCard, padded with spaces.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page) + 4048, 24), "733 0001 TERMINAL       ");
    // Sets bit 7 of byte 4,087 through a fresh mapping of the fixed page; the store shows the
    // change at once.
    machine->memory().map(kIsaNvram, 4096)[4087] |= 0x80;
    EXPECT_EQ(store.read(4087), 0x80);
}

TEST(Nvram, TwoKBanksSwitchOnlyThroughTheSelectRegister) {
    auto machine = build(isaMachine());
    ASSERT_TRUE(machine);
    sim::SioCard& card = machine->card(1);
    ASSERT_EQ(card.nvramMethod(), NvramMethod::Banked2K);
    // 131,072 bytes is 64 banks of 2 KB, which matches the 6-bit bank number in Banked2K.
    ASSERT_EQ(card.nvram()->size(), 131072u);
    Banked2K nvram(*machine);
    ASSERT_TRUE(nvram.mapped());

    // Offsets 2,040 to 2,055 cross from bank 0 into bank 1 at 2,048, so this loop also makes
    // Banked2K write the bank register partway through.
    for (uint32_t d = 2040; d < 2056; ++d) *nvram.at(d) = static_cast<uint8_t>(d);  // across banks 0 and 1
    for (uint32_t d = 2040; d < 2056; ++d) EXPECT_EQ(card.nvram()->read(d), static_cast<uint8_t>(d)) << d;
    *nvram.at(131071) = 0xEE;
    EXPECT_EQ(card.nvram()->read(131071), 0xEE);
    EXPECT_EQ(card.bankedNvram()->bank(), 63u);

    // The bank register is the data register only while 0x20 is selected.
    const uint64_t loads = card.bankedNvram()->bankLoads();
    // With select value 0x00, a write to base+2 does not change the bank, and the bankLoads count
    // shows it.
    machine->ports().outb(kIdBase + 3, 0x00);
    machine->ports().outb(kIdBase + 2, 1);
    EXPECT_EQ(card.bankedNvram()->bank(), 63u);
    EXPECT_EQ(card.bankedNvram()->bankLoads(), loads);
    machine->ports().outb(kIdBase + 3, 0x20);
    machine->ports().outb(kIdBase + 2, 1);
    EXPECT_EQ(card.bankedNvram()->bank(), 1u);
    // Bank 1 now shows through the window, so offset 2,050 (bank 1, byte 2) reads the value the
    // loop wrote.
    EXPECT_EQ(machine->memory().read8(kIdWindow + 0x800 + (2050 & 0x7FF)), static_cast<uint8_t>(2050));

    // A smaller chip (0xEFCA, 32 KB) wraps banks past its end.
    MachineDescription small;
    small.cards = {idPortCard(0xEFCA)};
    auto other = build(small);
    ASSERT_TRUE(other);
    // A 32 KB chip has 16 banks, so bank numbers from 16 up wrap around.
    ASSERT_EQ(other->card(0).nvram()->size(), 32768u);
    Banked2K wrapped(*other);
    *wrapped.at(16 * 2048 + 3) = 0x33;
    // Bank 16 wraps to bank 0, so area offset 16 × 2048 + 3 is store byte 3.
    EXPECT_EQ(other->card(0).nvram()->read(3), 0x33);
}

TEST(Nvram, MappedMemoryAndPortPair) {
    auto machine = build(optionSelectMachine());
    ASSERT_TRUE(machine);
    sim::SioCard& mappedCard = machine->card(0);
    sim::SioCard& portCard = machine->card(1);
    ASSERT_EQ(mappedCard.nvramMethod(), NvramMethod::Mapped);
    ASSERT_EQ(portCard.nvramMethod(), NvramMethod::Ports);

    // The 0xE012 card's NVRAM starts 0x840 into its window and is 4,016 bytes long; the map one
    // byte longer below comes back empty.
    const uint32_t address = kE012Window + 0x840;
    std::span<uint8_t> whole = machine->memory().map(address, 4016);
    ASSERT_EQ(whole.size(), 4016u);
    EXPECT_TRUE(machine->memory().map(address, 4017).empty()) << "4,016 bytes and no more";
    whole[4015] = 0x9F;
    EXPECT_EQ(machine->memory().map(address + 4015, 1)[0], 0x9F);
    // A write through the large mapping is visible through a one-byte mapping and in the card's
    // store.
    EXPECT_EQ(mappedCard.nvram()->read(4015), 0x9F);

    sim::PortBus& ports = machine->ports();
    portWrite(ports, 0x800, 0x11);
    // 0x800 + 30,719 is 0x7FFF, the last byte of a 32 KB store.
    portWrite(ports, 0x800 + 30719, 0x22);
    portWrite(ports, 0x1234, 0x33);
    EXPECT_EQ(portCard.nvram()->read(0x800), 0x11);
    EXPECT_EQ(portCard.nvram()->read(0x7FFF), 0x22);
    EXPECT_EQ(portCard.nvram()->read(0x1234), 0x33) << "the word write of the low address kept the high one";
    // The word write to 0x74 did not clear the high address latched at 0x75: byte 0x0034 is still
    // zero.
    EXPECT_EQ(portCard.nvram()->read(0x0034), 0x00);
    EXPECT_EQ(portRead(ports, 0x1234), 0x33);
    // A word read of the data port gives the byte in its low half and 0xFF in the high half.
    EXPECT_EQ(ports.inw(0x76), 0xFF33);
}

TEST(Nvram, FilesKeepEveryMethodAcrossARebuiltMachine) {
    simtest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string isaFile = dir.file("isa.nvram"), idFile = dir.file("idport.nvram");
    const std::string mappedFile = dir.file("e012.nvram"), portFile = dir.file("ffe2.nvram");
    {
        auto machine = build(isaMachine(isaFile, idFile));
        ASSERT_TRUE(machine);
        // The first block writes through every access method and then destroys its machines, so
        // the last block must read the values back from the files alone.
        Banked4K banked4(*machine);
        *banked4.at(3920) = 0x41;
        *banked4.at(100) = 0x42;
        Banked2K banked2(*machine);
        *banked2.at(70000) = 0x43;

        // Written cells are in the file while the machine runs: a crash loses nothing.
        const int fd = ::open(idFile.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        uint8_t cell = 0;
        // Area offset 70,000 is bank 34, byte 368. The test expects it at file offset 34 × 4096 +
        // 368 = 139,632, so the file stores each 2 KB bank 4 KB apart.
        const off_t where = static_cast<off_t>((70000 / 2048) * 4096 + 70000 % 2048);
        EXPECT_EQ(pread(fd, &cell, 1, where), 1);
        ::close(fd);
        EXPECT_EQ(cell, 0x43);

        std::string error;
        // While this machine holds isaFile, a second machine asking for the same file is refused,
        // with "in use" in the error.
        EXPECT_EQ(sim::Machine::create(isaMachine(isaFile, {}), &error), nullptr) << "the file is in use";
        EXPECT_NE(error.find("in use"), std::string::npos) << error;
    }
    {
        auto machine = build(optionSelectMachine(mappedFile, portFile));
        ASSERT_TRUE(machine);
        // Byte 17 of the 0xE012 card's NVRAM is written through memory, and 0x900 on the port card
        // through the port pair.
        machine->memory().map(kE012Window + 0x840, 4016)[17] = 0x44;
        portWrite(machine->ports(), 0x900, 0x45);
    }

    // Fresh machines that name the same files see every value written above.
    auto isa = build(isaMachine(isaFile, idFile));
    ASSERT_TRUE(isa);
    Banked4K banked4(*isa);
    EXPECT_EQ(*banked4.at(3920), 0x41);
    EXPECT_EQ(*banked4.at(100), 0x42);
    Banked2K banked2(*isa);
    EXPECT_EQ(*banked2.at(70000), 0x43);
    auto pos = build(optionSelectMachine(mappedFile, portFile));
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->memory().read8(kE012Window + 0x840 + 17), 0x44);
    EXPECT_EQ(portRead(pos->ports(), 0x900), 0x45);
}

TEST(Nvram, AFileOfAnotherSizeIsRefused) {
    simtest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string file = dir.file("short.nvram");
    // The file exists but is far smaller than the 32 KB that the ISA card's store needs.
    std::ofstream(file) << "not an NVRAM";
    std::string error;
    EXPECT_EQ(sim::Machine::create(isaMachine(file), &error), nullptr);
    EXPECT_NE(error.find("expected 32768"), std::string::npos) << error;
    std::ifstream in(file);
    std::string kept;
    std::getline(in, kept);
    // The refused file is not cut down, grown or overwritten.
    EXPECT_EQ(kept, "not an NVRAM") << "left as it was";
}

}  // namespace
