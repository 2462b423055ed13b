// The NVRAM driver on simulated terminals: probes, each access method's address arithmetic against the
// chips' own cells, bounds, the areas and their header, the machine id.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/common/tests/DriverHarness.h"
#include "drivers/kivnvram/NvrCodes.h"
#include "drivers/kivnvram/NvrCrc.h"
#include "drivers/kivnvram/NvrDriver.h"
#include "drivers/kivnvram/NvrWire.h"
#include "sim/machine/CardBuilder.h"

namespace {

using namespace kivnvram;
using drvtest::Envelope;
using nt::STATUS_SUCCESS;
using sim::CardKind;
using sim::MachineDescription;
using sim::PortAccess;

// The bus identifier the harness reports; tests given it take the ISA probe.
constexpr const char* kAt = "AT/AT COMPATIBLE";

// The window argument and the NVRAM address are separate. The driver reports and maps the NVRAM
// address, 0xE0000 in these tests.
MachineDescription::Card isaCard(uint16_t base, uint32_t window, uint32_t nvram) {
    return sim::CardBuilder::isa(base, window).irq(11).nvramAt(nvram);
}

MachineDescription::Card idPortCard(uint16_t base, uint16_t id, uint32_t window) {
    return sim::CardBuilder::idPort(base, id, window);
}

// An ioBase of 0 is left for the cards whose ids take no I/O base.
MachineDescription::Card posCard(unsigned slot, uint16_t id, uint32_t window, uint16_t ioBase = 0) {
    return sim::CardBuilder::optionSelect(slot, id, window).ioBase(ioBase);
}

// ISA terminal: an ISA card (kind 2) and two identification-port cards (kinds 5 and 9).
MachineDescription isaTerminal() {
    MachineDescription d;
    d.cards = {isaCard(0x220, 0xD2800, 0xE0000), idPortCard(0x640, 0xEFCB, 0xCA000),
               idPortCard(0x680, 0xEFCA, 0xC8000)};
    return d;
}

// Option-select terminal: one card of each layout, 0x917D twice (slot 5 is special on this board).
MachineDescription optionSelectTerminal(uint16_t board = 0xFFE4) {
    MachineDescription d;
    d.optionSelectBus = true;
    d.systemBoardId = board;
    d.cards = {posCard(1, 0xE012, 0xC6800),         posCard(2, 0xFFE2, 0xD4000),
               posCard(3, 0xEECF, 0xDC000),         posCard(4, 0xEFCB, 0xCC000, 0x1000),
               posCard(5, 0x917D, 0xC8000, 0x1400), posCard(6, 0x917D, 0xD0000, 0x1800)};
    return d;
}

class NvrTest : public ::testing::Test {
  protected:
    // Hands the identifier and address-list string to the harness, builds the machine, loads the
    // driver and opens its user-mode name. A test may call it again to switch machines.
    void start(const MachineDescription& d, std::optional<std::string> identifier,
               std::optional<std::string> ioaddr, bool keyExists = true) {
        ASSERT_TRUE(h.ok());
        h.setIdentifier(identifier);
        h.setIoaddr(ioaddr, keyExists);
        ASSERT_TRUE(h.build(d));
        ASSERT_EQ(h.load(kDriverName, DriverEntry), STATUS_SUCCESS);
        file = h.open(kUserName);
    }

    // The IRP-level status is always success, so the envelope's status word is the result worth
    // returning.
    uint32_t call(nt::ULONG function, Envelope& e, nt::ULONG* bytes = nullptr) {
        EXPECT_EQ(h.call(file, nvrCode(function), e, bytes), STATUS_SUCCESS);
        return e.status();
    }

    // Transfer envelope: slot at byte 0, offset at 4, length at 8, data from 12.
    uint32_t write(uint32_t slot, uint32_t offset, const std::vector<uint8_t>& bytes) {
        Envelope e;
        e.put32(0, slot);
        e.put32(4, offset);
        e.put32(8, static_cast<uint32_t>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), e.data() + 12);
        return call(NVR_WRITE, e);
    }

    uint32_t read(uint32_t slot, uint32_t offset, uint32_t length, std::vector<uint8_t>* out = nullptr) {
        Envelope e;
        e.put32(0, slot);
        e.put32(4, offset);
        e.put32(8, length);
        const uint32_t status = call(NVR_READ, e);
        // At most 2,048 bytes, the largest transfer, are copied back, so an over-long length never
        // reads past the envelope.
        if (out != nullptr) out->assign(e.data() + 12, e.data() + 12 + std::min<uint32_t>(length, 2048));
        return status;
    }

    // Slot at byte 0 and area index at 4; pass out to inspect the answer.
    uint32_t areaRequest(nt::ULONG function, uint32_t slot, uint32_t area, Envelope* out = nullptr) {
        Envelope local;
        Envelope& e = out != nullptr ? *out : local;
        e.put32(0, slot);
        e.put32(4, area);
        return call(function, e);
    }

    // Info answer: slot at 0, type at 4, area count at 8, size at 12.
    Envelope info(uint32_t slot) {
        Envelope e;
        e.put32(0, slot);
        EXPECT_EQ(call(NVR_INFO, e), kNvrSuccess);
        return e;
    }

    // The three areas of an info answer start at byte 16.
    std::vector<NvrArea> areasOf(const Envelope& e) {
        std::vector<NvrArea> areas(3);
        std::memcpy(areas.data(), e.data() + 16, sizeof(NvrArea) * 3);
        return areas;
    }

    // The index is the card's position in the description, not its slot number.
    sim::NvramStore& store(size_t card) { return *h.machine().card(card).nvram(); }

    drvtest::DriverHarness h;
    nt::FileRef file;
};

// 0x906E is the published check value of CRC-16/X-25 over "123456789".
TEST(NvrCrc, IsTheX25Check) {
    const char text[] = "123456789";
    EXPECT_EQ(NvrCrc(reinterpret_cast<const uint8_t*>(text), 9), 0x906E);
}

// For each slot, the kind answer must write only words 0 and 8; the 0xCAFE left in word 4 shows
// that. Slot 4 has no card.
TEST_F(NvrTest, IsaProbeRecordsEachKindAndItsLayout) {
    start(isaTerminal(), kAt, "220");
    struct Expect {
        uint32_t slot, kind, type, size;
        std::vector<NvrArea> areas;
    };
    for (const Expect& x : {Expect{1, 2, 0, 32592, {{0x7000, 0xF50, 0}, {0, 0, 0}, {0, 0x7000, 0}}},
                            Expect{2, 5, 0, 131072, {{0x1F000, 0xFE0, 0}, {0, 0, 0}, {0, 0x1F000, 0}}},
                            Expect{3, 9, 0, 32768, {{0x7000, 0xFE0, 0}, {0, 0, 0}, {0, 0x7000, 0}}}}) {
        SCOPED_TRACE(x.slot);
        Envelope kind;
        kind.put32(0, x.slot);
        kind.put32(4, 0xCAFE);
        nt::ULONG bytes = 0;
        EXPECT_EQ(call(NVR_KIND, kind, &bytes), kNvrSuccess);
        EXPECT_EQ(bytes, kReturnedKind);
        EXPECT_EQ(kind.get32(8), x.kind);
        EXPECT_EQ(kind.get32(4), 0xCAFEu) << "untouched";
        const Envelope i = info(x.slot);
        EXPECT_EQ(i.get32(0), x.slot);
        EXPECT_EQ(i.get32(4), x.type);
        EXPECT_EQ(i.get32(8), 3u);
        EXPECT_EQ(i.get32(12), x.size);
        EXPECT_EQ(areasOf(i), x.areas);
    }
    Envelope empty;
    empty.put32(0, 4);
    EXPECT_EQ(call(NVR_INFO, empty), kNvrNoNvram);

    const auto claims = h.kernel().resourceClaims(kDriverName);
    // Two claims per present slot: three slots give six.
    ASSERT_EQ(claims.size(), 6u);
    EXPECT_EQ(claims[0].start, 0x220u);
    EXPECT_EQ(claims[0].share, nt::CmResourceShareShared);
    EXPECT_EQ(claims[1].start, 0xE0000u);
    // Two 4,096-byte pages of the ISA layout.
    EXPECT_EQ(claims[1].length, 8192u);
    // The identification-port card's window 0xCA000 plus the layout offset 0x800, and one
    // 2,048-byte page.
    EXPECT_EQ(claims[3].start, 0xCA800u);
    EXPECT_EQ(claims[3].length, 2048u);

    // No system-board NVRAM (no kind 1 or 6): 24 blanks.
    Envelope id;
    nt::ULONG bytes = 0;
    EXPECT_EQ(call(NVR_MACHINE_ID, id, &bytes), kNvrSuccess);
    EXPECT_EQ(bytes, kReturnedMachineId);
    EXPECT_EQ(std::string(id.data(), id.data() + 24), std::string(24, ' '));
}

// One ISA card at 0x220, started without an address list, becomes system-board NVRAM: BIOS byte
// 0x34 gives kind 6 and model 0xF8 gives kind 1. The stored id is answered, padded with blanks,
// only when it starts with "733".
TEST_F(NvrTest, SystemBoardNvramHoldsTheMachineId) {
    struct Case {
        const char* what;
        std::optional<std::string> identifier;
        uint8_t bios, model;
        const char* stored;
        uint32_t kind;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"BIOS 0x34", kAt, 0x34, 0xFC, "733 0001 TERMINAL", 6, "733 0001 TERMINAL       "},
        {"model 0xF8, no Identifier", std::nullopt, 0xFF, 0xF8, "733-42", 1, "733-42                  "},
        {"an id of another kind", kAt, 0x34, 0xFC, "420 0001", 6, std::string(24, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MachineDescription d;
        d.biosIdByte = c.bios;
        d.modelByte = c.model;
        d.cards = {isaCard(0x220, 0xD2800, 0xE0000)};
        d.cards[0].nvram.machineId = c.stored;
        start(d, c.identifier, std::nullopt, false);
        Envelope kind;
        kind.put32(0, 1);
        EXPECT_EQ(call(NVR_KIND, kind), kNvrSuccess);
        EXPECT_EQ(kind.get32(8), c.kind);
        EXPECT_EQ(info(1).get32(4), 1u) << "nvramType";
        // Byte 4087 is the mark byte, whose bit 7 markSystemPage sets.
        EXPECT_NE(store(0).read(4087) & 0x80, 0) << "the page is marked";
        Envelope id;
        EXPECT_EQ(call(NVR_MACHINE_ID, id), kNvrSuccess);
        EXPECT_EQ(std::string(id.data(), id.data() + 24), c.answer);
    }
}

// On this board slot 5 reports kind 3, with the override's size and area 0 length but the table's
// area 0 start of 0x1F000. Slot 7 is empty. On board 0xFFDA, slot 2's 0xFFE2 card becomes kind 4,
// and slot 5 keeps 0x917D.
TEST_F(NvrTest, OptionSelectProbeFollowsTheLayoutTable) {
    start(optionSelectTerminal(), "Micro Channel", std::nullopt);
    struct Expect {
        uint32_t slot, kind, type, size;
        NvrArea area0;
        uint32_t area2Length;
    };
    for (const Expect& x : {Expect{1, 0xE012, 0, 4016, {0x800, 0x7B0, 0}, 0x800},
                            Expect{2, 0xFFE2, 1, 30720, {0x7000, 0x800, 0}, 0x7000},
                            Expect{3, 0xEECF, 1, 5870, {0x1000, 0x6EE, 0}, 0x1000},
                            Expect{4, 0xEFCB, 0, 32736, {0x7000, 0xFE0, 0}, 0x7000},
                            Expect{5, 3, 1, 30688, {0x1F000, 0x7E0, 0}, 0x1F000},
                            Expect{6, 0x917D, 0, 131072, {0x1F000, 0xFE0, 0}, 0x1F000}}) {
        SCOPED_TRACE(x.slot);
        Envelope kind;
        kind.put32(0, x.slot);
        EXPECT_EQ(call(NVR_KIND, kind), kNvrSuccess);
        EXPECT_EQ(kind.get32(8), x.kind);
        const Envelope i = info(x.slot);
        EXPECT_EQ(i.get32(4), x.type);
        EXPECT_EQ(i.get32(12), x.size);
        EXPECT_EQ(areasOf(i)[0], x.area0);
        EXPECT_EQ(areasOf(i)[2], (NvrArea{0, x.area2Length, 0}));
    }
    Envelope none;
    none.put32(0, 7);
    EXPECT_EQ(call(NVR_KIND, none), kNvrNoNvram);

    start(optionSelectTerminal(0xFFDA), "Micro Channel", std::nullopt);
    Envelope kind;
    kind.put32(0, 2);
    EXPECT_EQ(call(NVR_KIND, kind), kNvrSuccess);
    EXPECT_EQ(kind.get32(8), 4u) << "0xFFE2 on board 0xFFDA";
    kind.put32(0, 5);
    EXPECT_EQ(call(NVR_KIND, kind), kNvrSuccess);
    EXPECT_EQ(kind.get32(8), 0x917Du) << "slot 5 is special only on some boards";
}

TEST_F(NvrTest, EachAccessMethodReachesTheRightCell) {
    start(isaTerminal(), kAt, "220");
    sim::PortBus& ports = h.machine().ports();
    auto bankWrites = [&](uint16_t port) {
        std::vector<uint16_t> values;
        for (const PortAccess& a : ports.takeRecord()) {
            if (a.direction == PortAccess::Direction::Out && a.port == port) values.push_back(a.value);
        }
        return values;
    };

    // 4 KB banks from area base 16, stepping over 160 bytes at 3,936.
    ports.setRecording(true);
    // ISA layout: offset 3919 plus area base 16 is cell 3935, still in bank 0, so the bank
    // register at I/O base + 1 is not written.
    EXPECT_EQ(write(1, 3919, {0xA1}), kNvrSuccess);
    EXPECT_EQ(store(0).read(3935), 0xA1) << "bank 0, mapped + 3,935";
    EXPECT_TRUE(bankWrites(0x221).empty());
    // Offset 3920 plus 16 is 3936, the skip start, so the byte moves up 160 to 4096, the first
    // cell of bank 1.
    EXPECT_EQ(write(1, 3920, {0xA2}), kNvrSuccess);
    EXPECT_EQ(store(0).read(4096), 0xA2) << "moved by the skip to 4,096: bank 1";
    EXPECT_EQ(bankWrites(0x221), std::vector<uint16_t>{1});
    // Offsets 3918 and 3919 land at 3934 and 3935, and the next two bytes pass the skip to 4096
    // and 4097.
    EXPECT_EQ(write(1, 3918, {0xB0, 0xB1, 0xB2, 0xB3}), kNvrSuccess);
    EXPECT_EQ(bankWrites(0x221), std::vector<uint16_t>{1}) << "a new transfer writes its bank once";
    EXPECT_EQ(store(0).read(3934), 0xB0);
    EXPECT_EQ(store(0).read(4097), 0xB3);
    // Reading back follows the same arithmetic, so the four bytes return in order.
    std::vector<uint8_t> back;
    EXPECT_EQ(read(1, 3918, 4, &back), kNvrSuccess);
    EXPECT_EQ(back, (std::vector<uint8_t>{0xB0, 0xB1, 0xB2, 0xB3}));

    // 2 KB banks: 0x20 to I/O base + 3, then the bank to + 2.
    ports.takeRecord();
    // 2 KB banks: offset 3 × 2048 + 5 is bank 3, byte 5, and the chip cell has the same offset.
    EXPECT_EQ(write(2, 3 * 2048 + 5, {0xC3}), kNvrSuccess);
    EXPECT_EQ(store(1).read(3 * 2048 + 5), 0xC3);
    EXPECT_EQ(bankWrites(0x643), std::vector<uint16_t>{0x20});
    // Two bytes on either side of a bank boundary, at 2047 and 2048.
    EXPECT_EQ(write(2, 2047, {0xD0, 0xD1}), kNvrSuccess);
    EXPECT_EQ(store(1).read(2047), 0xD0);
    EXPECT_EQ(store(1).read(2048), 0xD1);
    EXPECT_EQ(read(2, 3 * 2048 + 5, 1, &back), kNvrSuccess);
    EXPECT_EQ(back[0], 0xC3);

    // Mapped memory, the port pair and slot 5's area base on the option-select terminal.
    start(optionSelectTerminal(), "Micro Channel", std::nullopt);
    sim::PortBus& posPorts = h.machine().ports();
    // Slot 1 is mapped memory, so offset 100 is cell 100.
    EXPECT_EQ(write(1, 100, {0xE1}), kNvrSuccess);
    EXPECT_EQ(store(0).read(100), 0xE1);
    posPorts.setRecording(true);
    EXPECT_EQ(write(2, 5, {0xF2}), kNvrSuccess);
    EXPECT_EQ(store(1).read(0x805), 0xF2) << "port address 0x800 + offset";
    // Port method: the address's high byte goes to port 0x75 and its low byte to 0x74, then the
    // data byte goes to 0x76.
    std::vector<PortAccess> expected = {{PortAccess::Direction::Out, 16, 0x75, 0x08, true},
                                        {PortAccess::Direction::Out, 16, 0x74, 0x05, true},
                                        {PortAccess::Direction::Out, 16, 0x76, 0xF2, true}};
    EXPECT_EQ(posPorts.takeRecord(), expected);
    posPorts.setRecording(false);
    EXPECT_EQ(read(2, 5, 1, &back), kNvrSuccess);
    EXPECT_EQ(back[0], 0xF2);
    // Slot 5's area base 0x800 puts offset 7 at cell 0x807.
    EXPECT_EQ(write(5, 7, {0x57}), kNvrSuccess);
    EXPECT_EQ(store(4).read(0x807), 0x57) << "area base 0x800";
    // Slot 3's fixed address maps offset 0 to the chip's first cell.
    EXPECT_EQ(write(3, 0, {0x33}), kNvrSuccess);
    EXPECT_EQ(store(2).read(0), 0x33);
}

TEST_F(NvrTest, TransfersStayInsideTheNvram) {
    // "220 260" makes slot 2 an ISA entry at 0x260 where no card answers, so that slot is absent.
    start(isaTerminal(), kAt, "220 260");
    constexpr uint32_t size = 32592;
    struct Case {
        uint32_t slot, offset, length;
        uint32_t status;
    };
    // Bounds on 32,592 bytes. An offset equal to the size with length 0 passes, and one more byte
    // fails on the offset. 2,049 bytes exceed the largest transfer. 16 + 0xFFFFFFF8 would wrap to
    // 8 in 32 bits but fails on the length, and offset 0xFFFFFFF0 fails on the offset.
    for (const Case& c :
         {Case{0, 0, 1, kNvrBadSlot}, Case{9, 0, 1, kNvrBadSlot}, Case{2, 0, 1, kNvrNoNvram},
          Case{1, size - 16, 16, kNvrSuccess}, Case{1, size - 15, 16, kNvrBeyondSize},
          Case{1, size + 1, 0, kNvrOffsetBeyondSize}, Case{1, size, 0, kNvrSuccess},
          Case{1, 0, 2049, kNvrBeyondSize}, Case{1, 0, 2048, kNvrSuccess},
          Case{1, 16, 0xFFFFFFF8u, kNvrBeyondSize}, Case{1, 0xFFFFFFF0u, 0x20, kNvrOffsetBeyondSize}}) {
        SCOPED_TRACE(testing::Message() << c.slot << " " << c.offset << " " << c.length);
        for (nt::ULONG function : {NVR_READ, NVR_WRITE}) {
            Envelope e;
            e.put32(0, c.slot);
            e.put32(4, c.offset);
            e.put32(8, c.length);
            nt::ULONG bytes = 0;
            EXPECT_EQ(call(function, e, &bytes), c.status);
            // Every outcome, failures included, reports the transfer byte count.
            EXPECT_EQ(bytes, kReturnedTransfer);
        }
    }
    // A read answers its own bytes; the rest of the caller's data area stays.
    EXPECT_EQ(write(1, 10, {1, 2, 3}), kNvrSuccess);
    Envelope e;
    e.put32(0, 1);
    e.put32(4, 10);
    e.put32(8, 3);
    // Filling the data area with 0xEE shows that bytes beyond the three read are untouched.
    std::fill(e.data() + 12, e.bytes.end(), 0xEE);
    EXPECT_EQ(call(NVR_READ, e), kNvrSuccess);
    EXPECT_EQ(e.data()[12], 1);
    EXPECT_EQ(e.data()[14], 3);
    EXPECT_EQ(e.data()[15], 0xEE);
    EXPECT_EQ(e.bytes[2068], 0xEE);
}

TEST_F(NvrTest, AreasAndTheHeaderAtTheEndOfAreaZero) {
    start(isaTerminal(), kAt, "220");
    // The 44-byte header ends area 0: 0x7000 + 0xF50 − 44 = 0x7F24.
    constexpr uint32_t headerAt = 0x7000 + 0xF50 - 44;
    auto header = [&] {
        std::vector<uint8_t> bytes;
        EXPECT_EQ(read(1, headerAt, 44, &bytes), kNvrSuccess);
        NvrAreaHeader stored{};
        std::memcpy(&stored, bytes.data(), sizeof stored);
        const uint16_t crc = stored.crc;
        EXPECT_EQ(crc, NvrCrc(bytes.data(), 42)) << "CRC over bytes 0-41";
        return stored;
    };

    nt::ULONG bytes = 0;
    Envelope bad;
    bad.put32(0, 1);
    bad.put32(4, 3);
    // Area index 3 is out of range for allocate, query and free alike.
    EXPECT_EQ(call(NVR_ALLOCATE_AREA, bad, &bytes), kNvrBadArea);
    EXPECT_EQ(bytes, kReturnedArea);
    EXPECT_EQ(areaRequest(NVR_QUERY_AREA, 1, 3), kNvrBadArea);
    EXPECT_EQ(areaRequest(NVR_FREE_AREA, 1, 7), kNvrBadArea);

    // Allocating area 1 writes a header whose area 1 state is 1.
    EXPECT_EQ(areaRequest(NVR_ALLOCATE_AREA, 1, 1), kNvrSuccess);
    NvrAreaHeader h1 = header();
    const uint16_t length = h1.length;  // copied out of the packed header
    const uint32_t size = h1.size;
    EXPECT_EQ(length, 44);
    EXPECT_EQ(size, 32592u);
    EXPECT_EQ(h1.areas[0], (NvrArea{0x7000, 0xF50, 0}));
    EXPECT_EQ(h1.areas[1], (NvrArea{0, 0, 1}));
    EXPECT_EQ(h1.areas[2], (NvrArea{0, 0x7000, 0}));
    Envelope query;
    EXPECT_EQ(areaRequest(NVR_QUERY_AREA, 1, 1, &query), kNvrSuccess);
    EXPECT_EQ(query.get32(0), 1u);
    EXPECT_EQ(query.get32(4), 1u);
    EXPECT_EQ(query.get32(8), 1u);

    auto define = [&](uint32_t l1, uint32_t l2) {
        Envelope e;
        e.put32(0, 1);
        // In the define request, area 1's length sits at byte 32 and area 2's at byte 44.
        e.put32(32, l1);
        e.put32(44, l2);
        nt::ULONG returned = 0;
        const uint32_t status = call(NVR_DEFINE_AREAS, e, &returned);
        EXPECT_EQ(returned, kReturnedAreas);
        return status;
    };
    // Area 1 is still allocated, so no redefinition is allowed.
    EXPECT_EQ(define(0x1000, 0x1000), kNvrAreaAllocated);
    EXPECT_EQ(areaRequest(NVR_FREE_AREA, 1, 1), kNvrSuccess);
    // Freeing area 1 rewrites the header with state 0.
    const NvrArea freed = header().areas[1];
    EXPECT_EQ(freed, (NvrArea{0, 0, 0}));

    std::vector<uint8_t> before;
    EXPECT_EQ(read(1, headerAt, 44, &before), kNvrSuccess);
    EXPECT_EQ(define(0x4000, 0x3001), kNvrBeyondSize) << "32,592 - 0xF50 = 0x7000 < 0x7001";
    // 0xFFFFF000 + 0x2000 is 0x100001000 in 64 bits, far above the room; in 32 bits it would wrap
    // to 0x1000.
    EXPECT_EQ(define(0xFFFFF000u, 0x2000), kNvrBeyondSize) << "no 32-bit wrap of the sum";
    std::vector<uint8_t> after;
    EXPECT_EQ(read(1, headerAt, 44, &after), kNvrSuccess);
    // Rejected definitions leave the header bytes as they were.
    EXPECT_EQ(before, after) << "nothing written";

    // Area 1 takes the 0x1000 bytes just below area 0, from 0x6000.
    EXPECT_EQ(define(0x1000, 0x5000), kNvrSuccess);
    EXPECT_EQ(areasOf(info(1))[1], (NvrArea{0x6000, 0x1000, 0}));
    EXPECT_EQ(areasOf(info(1))[2], (NvrArea{0, 0x5000, 0}));
    EXPECT_EQ(header().areas[1], (NvrArea{0x6000, 0x1000, 0}));

    // 0x917D leaves 0x20 bytes past area 0: areas 1 and 2 still never reach into it.
    start(optionSelectTerminal(), "Micro Channel", std::nullopt);
    Envelope e;
    e.put32(0, 6);
    e.put32(32, 0x1F010);
    EXPECT_EQ(call(NVR_DEFINE_AREAS, e), kNvrBeyondSize);
    e.put32(32, 0x1F000);
    EXPECT_EQ(call(NVR_DEFINE_AREAS, e), kNvrSuccess);
    EXPECT_EQ(areasOf(info(6))[1], (NvrArea{0, 0x1F000, 0}));

    // A chip smaller than the driver's size: the header does not read back.
    MachineDescription small = optionSelectTerminal();
    // Card 1 is the 0xFFE2 card in slot 2. Its header lies near offset 0x7800, beyond a 4,096-byte
    // chip, so the read-back differs.
    small.cards[1].nvram.size = 4096;
    start(small, "Micro Channel", std::nullopt);
    EXPECT_EQ(areaRequest(NVR_ALLOCATE_AREA, 2, 1), kNvrHeaderMismatch);
}

TEST_F(NvrTest, NvramThatCannotBeMappedIsNoNvram) {
    h.setIdentifier(kAt);
    h.setIoaddr("220");
    ASSERT_TRUE(h.build(isaTerminal()));
    // Making 0xE0000, slot 1's NVRAM address, unmappable before loading makes mapSlots give slot 1
    // kNvrNoNvram.
    ASSERT_TRUE(h.machine().memory().setMappable(0xE0000, false));
    ASSERT_EQ(h.load(kDriverName, DriverEntry), STATUS_SUCCESS);
    file = h.open(kUserName);
    EXPECT_EQ(read(1, 0, 1), kNvrNoNvram);
    EXPECT_EQ(write(1, 0, {1}), kNvrNoNvram);
    EXPECT_EQ(areaRequest(NVR_ALLOCATE_AREA, 1, 1), kNvrNoNvram);
    Envelope i;
    i.put32(0, 1);
    EXPECT_EQ(call(NVR_INFO, i), kNvrNoNvram);
    // Slot 2's own mapping succeeded, so only slot 1 is affected.
    EXPECT_EQ(read(2, 0, 1), kNvrSuccess) << "the other slots work";
}

TEST_F(NvrTest, EnvelopesUnknownFunctionsAndUnload) {
    start(isaTerminal(), kAt, "220");
    // A 100-byte buffer is shorter than the envelope, so the request fails at IRP level with no
    // bytes returned.
    std::vector<uint8_t> shortBuffer(100, 0x77);
    nt::ULONG bytes = 99;
    EXPECT_EQ(h.kernel().deviceIoControl(file, nvrCode(NVR_READ), shortBuffer.data(), 100, shortBuffer.data(),
                                         100, &bytes),
              nt::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(bytes, 0u);
    // Functions 0 and 10 lie outside the range; 0x83000004 carries function 1, but its other bits
    // differ from nvrCode(1).
    for (nt::ULONG code : {nvrCode(0), nvrCode(10), 0x83000004u}) {
        SCOPED_TRACE(code);
        Envelope e;
        e.setStatus(0x1234);
        ASSERT_EQ(h.call(file, code, e, &bytes), STATUS_SUCCESS);
        EXPECT_EQ(bytes, kReturnedUnknown);
        EXPECT_EQ(e.firstWord(), kivdrv::kUnknownFunctionMark);
        EXPECT_EQ(e.status(), 0x1234u);
    }

    // One mapping for each of the three present slots, all of which use banked methods.
    EXPECT_EQ(h.kernel().ioSpaceMappings(), 3u);
    EXPECT_EQ(h.kernel().close(file), STATUS_SUCCESS);
    ASSERT_EQ(h.kernel().unloadDriver(kDriverName), STATUS_SUCCESS);
    EXPECT_EQ(h.kernel().ioSpaceMappings(), 0u);
    EXPECT_EQ(h.kernel().poolBlocksInUse(), 0u);
    EXPECT_TRUE(h.kernel().resourceClaims(kDriverName).empty());
    EXPECT_FALSE(h.kernel().nameResolves(kUserName));

    // With pool allocation failing, the load ends with STATUS_INSUFFICIENT_RESOURCES and leaves no
    // pool block or name behind.
    h.kernel().failPoolAllocations(0, 1);
    EXPECT_EQ(h.load(kDriverName, DriverEntry), nt::STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(h.kernel().poolBlocksInUse(), 0u);
    EXPECT_FALSE(h.kernel().nameResolves(kUserName));
}

}  // namespace
