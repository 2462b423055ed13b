// The communication driver on simulated terminals, driven as the channel layer and the adapter manager
// drive it: the 4,104-byte envelope through the kernel's user side.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "drivers/common/tests/DriverHarness.h"
#include "drivers/kivdcs/DcsCodes.h"
#include "drivers/kivdcs/DcsDriver.h"
#include "platform/testsupport/ManualClock.h"
#include "sim/cards/ScriptedCardFirmware.h"
#include "sim/machine/CardBuilder.h"

namespace {

using namespace kivdcs;
using drvtest::Envelope;
using drvtest::Pending;
using nt::STATUS_PENDING;
using nt::STATUS_SUCCESS;
using sim::CardKind;
using sim::MachineDescription;

// Passed as the identifier on the machines probed through Ioaddr and identification ports;
// option-select machines get other identifiers.
constexpr const char* kAt = "AT/AT COMPATIBLE";

// Mirrors the driver's widening, so a status word with bit 15 set reads as 0xFFFF in its high
// half.
uint32_t signExtended(uint16_t status) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(status)));
}

MachineDescription::Card isaCard(uint16_t base, uint32_t window, unsigned irq) {
    return sim::CardBuilder::isa(base, window).irq(irq).noNvram();
}

MachineDescription::Card idPortCard(uint16_t base, uint16_t id, uint32_t window, unsigned irq) {
    return sim::CardBuilder::idPort(base, id, window).irq(irq).noNvram();
}

MachineDescription::Card posCard(unsigned slot, uint16_t id, uint32_t window, unsigned irq = 7,
                                 uint16_t ioBase = 0) {
    return sim::CardBuilder::optionSelect(slot, id, window).irq(irq).ioBase(ioBase).noNvram();
}

// Manual delivery lets each test decide when the service routine runs, through deliverPending.
MachineDescription machineWith(std::vector<MachineDescription::Card> cards) {
    MachineDescription d;
    d.interruptDelivery = sim::InterruptController::Delivery::Manual;
    d.cards = std::move(cards);
    return d;
}

MachineDescription optionSelectMachine(uint16_t boardId, std::vector<MachineDescription::Card> cards) {
    MachineDescription d = machineWith(std::move(cards));
    d.optionSelectBus = true;
    d.systemBoardId = boardId;
    return d;
}

// One slot table entry, as DcsSlotTableData lays out its three parallel arrays.
struct Row {
    uint32_t adapterId;
    uint32_t slotType;
    uint32_t status;
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << std::hex << "{0x" << r.adapterId << ", " << r.slotType << ", 0x" << r.status << "}";
}

class DcsTest : public ::testing::Test {
  protected:
    // Builds the terminal, gives every card a scripted firmware, loads the driver and opens it.
    void start(const MachineDescription& d, std::optional<std::string> identifier,
               std::optional<std::string> ioaddr, bool keyExists = true,
               nt::Kernel::Options options = {.manualDpcs = true}) {
        ASSERT_TRUE(h.ok());
        h.setIdentifier(identifier);
        h.setIoaddr(ioaddr, keyExists);
        ASSERT_TRUE(h.build(d, options));
        // Cleared so that a second start in one test builds a list matching the new machine's card
        // indices.
        firmware.clear();
        for (size_t i = 0; i < h.machine().cardCount(); ++i) {
            firmware.push_back(std::make_shared<sim::ScriptedCardFirmware>());
            h.machine().card(i).setFirmware(firmware.back());
        }
        // The firmware is attached before the load, so the images written during start are
        // recorded.
        ASSERT_EQ(h.load(kDriverName, DriverEntry), STATUS_SUCCESS);
        file = h.open(kUserName);
    }

    std::vector<Row> slotTable() {
        Envelope e;
        nt::ULONG bytes = 0;
        EXPECT_EQ(h.call(file, dcsCode(DCS_SLOT_TABLE), e, &bytes), STATUS_SUCCESS);
        EXPECT_EQ(bytes, kReturnedSlotTable);
        EXPECT_EQ(e.status(), kDcsSuccess);
        std::vector<Row> rows;
        for (size_t n = 0; n < kSlots; ++n)
            rows.push_back({e.get32(4 * n), e.get32(36 + 4 * n), e.get32(72 + 4 * n)});
        return rows;
    }

    // A request with a slot number in its first data word; returns the status word.
    uint32_t slotRequest(nt::ULONG function, uint32_t slot, nt::ULONG* bytes = nullptr,
                         Envelope* out = nullptr) {
        // The caller's envelope is used when it wants the answer's data words; otherwise a local
        // one is.
        Envelope local;
        Envelope& e = out != nullptr ? *out : local;
        e.put32(0, slot);
        EXPECT_EQ(h.call(file, dcsCode(function), e, bytes), STATUS_SUCCESS);
        return e.status();
    }

    uint8_t control(size_t card) { return h.machine().card(card).controlByte(); }

    // The card answers the host's request now: a reply is queued and the card serviced.
    void cardAnswers(size_t card) {
        // After a reply is queued and the card serviced, the control byte shows request, ready and
        // enable.
        firmware[card]->queueReply({0x5A});
        h.machine().card(card).service();
    }

    drvtest::DriverHarness h;
    nt::FileRef file;
    std::vector<std::shared_ptr<sim::ScriptedCardFirmware>> firmware;
};

TEST_F(DcsTest, IsaProbeFindsCardsOfEachKind) {
    // Two ISA cards from "Ioaddr" (0x260 is listed but empty, 0x220 repeated), two identification-port
    // cards after them; the lines 7 and 11 can each serve one card.
    start(machineWith({isaCard(0x220, 0xD2800, 11), isaCard(0x2A0, 0xE4800, 7),
                       idPortCard(0x640, 0xEFCB, 0xCA000, 11), idPortCard(0x6C0, 0xEECF, 0xC8000, 7)}),
          kAt, "220 260 2a0 220");
    const std::vector<Row> expected = {
        {0xFC00, 1, 0},  // the model byte
        {2, 2, 0x100},
        {0, 0, 0},  // no card answers at 0x260
        {2, 2, 0x100},
        {0, 0, signExtended(kDcsInterruptFailed)},  // line 11 is the first card's
        {0, 0, signExtended(kDcsInterruptFailed)},
        {0, 0, 0},
        {0, 0, 0},
        {0, 0, 0},
    };
    EXPECT_EQ(slotTable(), expected);

    Envelope info;
    EXPECT_EQ(slotRequest(DCS_SLOT_INFO, 1, nullptr, &info), kDcsSuccess);
    EXPECT_EQ(info.get32(4), 2u);
    EXPECT_EQ(info.get32(8), 2u);
    EXPECT_EQ(slotRequest(DCS_SLOT_INFO, 4), kDcsInterruptFailed);
    EXPECT_EQ(h.machine().ports().inb(0x641), 8) << "identification-port registers set";

    // Every present slot reports its line, twelve ports and its window.
    std::vector<std::array<uint64_t, 3>> reported;
    const auto claims = h.kernel().resourceClaims(kDriverName);
    // Resources are reported for all four present slots, including the two whose interrupts
    // failed, three claims each: 4 × 3 = 12.
    ASSERT_EQ(claims.size(), 12u);
    for (size_t i = 0; i < claims.size(); i += 3) {
        EXPECT_EQ(claims[i].type, nt::CmResourceTypeInterrupt);
        EXPECT_EQ(claims[i].share, nt::CmResourceShareDriverExclusive);
        EXPECT_EQ(claims[i + 1].share, nt::CmResourceShareShared);
        EXPECT_EQ(claims[i + 1].length, 12u);
        EXPECT_EQ(claims[i + 2].length, 2048u);
        EXPECT_EQ(claims[i].interfaceType, nt::Isa);
        reported.push_back({claims[i].start, claims[i + 1].start, claims[i + 2].start});
    }
    EXPECT_EQ(reported,
              (std::vector<std::array<uint64_t, 3>>{
                  {11, 0x220, 0xD2800}, {7, 0x2A0, 0xE4800}, {11, 0x640, 0xCA000}, {7, 0x6C0, 0xC8000}}));

    // Identification-port cards on their own take slots from 1, with their own port counts.
    start(machineWith({idPortCard(0x600, 0xEFCB, 0xCA000, 11), idPortCard(0x680, 0xEFCA, 0xDE000, 7)}), kAt,
          "");
    // Without Ioaddr tokens the identification-port cards start at slot 1. Both report adapter 5,
    // but 0xEFCB has two ports and 0xEFCA one.
    EXPECT_EQ(slotTable()[1], (Row{5, 2, 0x100}));
    EXPECT_EQ(slotTable()[2], (Row{5, 2, 0x100}));
    EXPECT_EQ(slotRequest(DCS_SLOT_INFO, 1, nullptr, &info), kDcsSuccess);
    EXPECT_EQ(info.get32(8), 2u);
    EXPECT_EQ(slotRequest(DCS_SLOT_INFO, 2, nullptr, &info), kDcsSuccess);
    EXPECT_EQ(info.get32(8), 1u);
}

TEST_F(DcsTest, IoaddrValuesAndTheBiosDecideTheIsaSlots) {
    struct Case {
        const char* what;
        std::optional<std::string> ioaddr;
        bool keyExists;
        uint8_t biosId;
        uint8_t model;
        unsigned irq;
        std::vector<std::pair<unsigned, Row>> rows;
        uint32_t infoAdapterId;  // slot 1's, 0: not asked
        uint32_t infoPorts;
    };
    // An Ioaddr token that cannot be read marks its slot with this status.
    const uint32_t bad = signExtended(kDcsBadAddressEntry);
    // A bad token marks only its own slot. Nine tokens fill slot 8 too, leaving no slot for the
    // identification-port card. Without the key, the BIOS and model bytes decide the ISA card's
    // adapter id and port count. An existing key with no value acts as 220 2A0.
    const std::vector<Case> cases = {
        {"letter in the second token",
         "220 2g0",
         true,
         0xFF,
         0xFC,
         11,
         {{1, {2, 2, 0x100}}, {2, {0, 0, bad}}},
         2,
         2},
        {"nine tokens",
         "x x x x x x x x x",
         true,
         0xFF,
         0xFC,
         11,
         {{1, {0, 0, bad}}, {8, {0, 0, bad}}},
         0,
         0},
        {"no key, BIOS 0x34", std::nullopt, false, 0x34, 0xFC, 11, {{1, {6, 2, 0x100}}}, 6, 1},
        {"no key, BIOS 0xFF, model 0xF8", std::nullopt, false, 0xFF, 0xF8, 9, {{1, {1, 2, 0x100}}}, 1, 1},
        {"no key, other BIOS", std::nullopt, false, 0xFF, 0xFC, 11, {{1, {0, 0, 0}}}, 0, 0},
        {"no value: 220 2A0", std::nullopt, true, 0xFF, 0xFC, 11, {{1, {2, 2, 0x100}}, {2, {0, 0, 0}}}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MachineDescription d =
            machineWith({isaCard(0x220, 0xD2800, c.irq), idPortCard(0x600, 0xEECF, 0xC8000, 7)});
        d.biosIdByte = c.biosId;
        d.modelByte = c.model;
        start(d, kAt, c.ioaddr, c.keyExists);
        const std::vector<Row> table = slotTable();
        for (const auto& [slot, row] : c.rows) EXPECT_EQ(table[slot], row) << "slot " << slot;
        if (c.infoAdapterId != 0) {
            Envelope info;
            EXPECT_EQ(slotRequest(DCS_SLOT_INFO, 1, nullptr, &info), kDcsSuccess);
            EXPECT_EQ(info.get32(4), c.infoAdapterId);
            EXPECT_EQ(info.get32(8), c.infoPorts);
        }
        // Only the nine-token case lists a second row for slot 8.
        if (c.rows.size() == 2 && c.rows[1].first == 8) {
            EXPECT_EQ(h.machine().ports().inb(0x601), 0)
                << "no slot is left for the identification-port card";
        }
    }
}

TEST_F(DcsTest, OptionSelectProbeReadsIdsBoardsAndPowerBytes) {
    MachineDescription d = optionSelectMachine(
        0xFFE4, {posCard(2, 0xEFCB, 0xCC000, 11, 0x1000), posCard(5, 0x917D, 0xC8000, 7, 0x1400),
                 posCard(6, 0xEECE, 0xDC000), posCard(7, 0x1234, 0)});
    // Register 0x0A must read 0x26 again after the probe. The extended bank's 0x49 (0x9A) is the
    // power value expected, not the standard bank's 0x49 (0x11).
    d.cmos[0x0A] = 0x26;
    d.cmosExtended[0x49 - 0x40] = 0x9A;
    d.cmos[0x49] = 0x11;
    d.cmos[5] = 0x55;
    d.cmos[3] = 0x33;
    start(d, "Some other bus", std::nullopt);
    const std::vector<Row> expected = {
        {0xFFE4, 1, 0},
        {0, 0, 0},
        {0xEFCB, 2, 0x100},
        {0, 0, 0},
        {0, 0, 0},
        {3, 2, 0x100},  // slot 5 on this board
        {0, 0, signExtended(kDcsInterruptFailed)},
        {0, 0, 0},  // an id no one knows
        {0, 0, 0},
    };
    EXPECT_EQ(slotTable(), expected);
    Envelope info;
    EXPECT_EQ(slotRequest(DCS_SLOT_INFO, 2, nullptr, &info), kDcsSuccess);
    EXPECT_EQ(info.get32(8), 2u);
    EXPECT_EQ(slotRequest(DCS_SLOT_INFO, 5, nullptr, &info), kDcsSuccess);
    EXPECT_EQ(info.get32(4), 3u);
    EXPECT_EQ(info.get32(8), 1u);
    EXPECT_EQ(h.machine().ports().inb(0x1001), 8);
    EXPECT_EQ(h.machine().ports().inb(0x1401), 8);
    EXPECT_EQ(h.machine().cmos().reg(0x0A), 0x26) << "bank bit restored";

    Envelope power;
    power.put16(0, kPowerGet);
    ASSERT_EQ(h.call(file, dcsCode(DCS_POWER), power), STATUS_SUCCESS);
    // Get returns the probe's bytes: value12 from extended 0x49, value4 from CMOS 5, value8 from
    // CMOS 3.
    EXPECT_EQ(power.get32(12), 0x9Au) << "extended register 0x49";
    EXPECT_EQ(power.get32(4), 0x55u);
    EXPECT_EQ(power.get32(8), 0x33u);
    const auto claims = h.kernel().resourceClaims(kDriverName);
    ASSERT_FALSE(claims.empty());
    // Option-select machines claim their resources on the MicroChannel interface.
    EXPECT_EQ(claims[0].interfaceType, nt::MicroChannel);

    struct Case {
        const char* what;
        uint16_t board;
        MachineDescription::Card card;
        std::optional<std::string> identifier;
        Row row;
        uint32_t ports;
    };
    // Whether an id is translated, and into what, depends on the board id and identifier, as each
    // row's name gives.
    const std::vector<Case> cases = {
        {"0xEFCB on board 0xEE7E",
         0xEE7E,
         posCard(1, 0xEFCB, 0xCC000, 11, 0x1000),
         "X",
         {0xEFCB, 2, 0x100},
         1},
        {"0xFFE2 on board 0xFFDA", 0xFFDA, posCard(1, 0xFFE2, 0xD4000), "X", {4, 2, 0x100}, 2},
        {"0xEECE keeps its id", 0xFFFF, posCard(1, 0xEECE, 0xDC000), std::nullopt, {0xEECE, 2, 0x100}, 2},
        {"0xE012", 0xFFFF, posCard(3, 0xE012, 0xC6800), std::nullopt, {0xE012, 2, 0x100}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(optionSelectMachine(c.board, {c.card}), c.identifier, std::nullopt);
        EXPECT_EQ(slotTable()[c.card.slot], c.row);
        EXPECT_EQ(slotRequest(DCS_SLOT_INFO, c.card.slot, nullptr, &info), kDcsSuccess);
        EXPECT_EQ(info.get32(8), c.ports);
    }
}

TEST_F(DcsTest, StartHandsEachCardItsConfigurationImage) {
    start(machineWith({isaCard(0x220, 0xD2800, 11), idPortCard(0x600, 0xEECF, 0xC8000, 7)}), kAt, "220");
    for (size_t card = 0; card < 2; ++card) {
        SCOPED_TRACE(card);
        // The first write bit, set with request and enable, hands the card the window's old
        // content; the second carries the built image.
        ASSERT_EQ(firmware[card]->imageCount(), 2u) << "the first write takes what the window held";
        const std::vector<uint8_t> image = firmware[card]->images().back();
        std::vector<uint8_t> expected(2047, 0);
        expected[0] = 0x30;
        expected[1] = 0x48;
        // The header's frame count follows the card's ports: 2 for the ISA card, 1 for the
        // identification-port card.
        expected[5] = card == 0 ? 2 : 1;  // frames the card takes: its ports
        expected[6] = 303 & 0xFF;
        expected[7] = 303 >> 8;
        const uint8_t frames[18] = {4, 0, 0x11, 0x60, 0, 0x7A, 3, 0, 0x40,
                                    4, 0, 0x22, 0x60, 0, 0x7A, 3, 0, 0x40};
        std::copy(std::begin(frames), std::end(frames), expected.begin() + 303);
        EXPECT_EQ(image, expected);
        // The card cleared write when it took the image; request and enable remain set from
        // configure.
        EXPECT_EQ(control(card), kControlRequest | kControlEnable) << "taken; the request stands";
    }
}

TEST_F(DcsTest, WindowImagesMoveExactlyTheirByteRanges) {
    start(machineWith({isaCard(0x220, 0xD2800, 11)}), kAt, "220");
    std::span<uint8_t> window = h.machine().card(0).window();

    // Not ready: 0xC1FC and the answer's image is the caller's own.
    Envelope read;
    read.put32(0, 1);
    // Data offset 8 is where the image starts, so every byte the driver leaves alone stays 0xEE.
    std::fill(read.data() + 8, read.bytes.end(), 0xEE);
    nt::ULONG bytes = 0;
    ASSERT_EQ(h.call(file, dcsCode(DCS_READ_WINDOW), read, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(read.status(), kDcsNotReady);
    // A not-ready read still returns the full byte count.
    EXPECT_EQ(bytes, kReturnedReadWindow);
    EXPECT_TRUE(std::all_of(read.data() + 8, read.bytes.end(), [](uint8_t b) { return b == 0xEE; }));

    cardAnswers(0);
    ASSERT_EQ(control(0), kControlRequest | kControlReady | kControlEnable);
    // Only bytes 0 to 2046 are patterned; byte 2047 is the control byte, read on its own.
    for (size_t i = 0; i < 2047; ++i) window[i] = static_cast<uint8_t>(0x40 + i);
    ASSERT_EQ(h.call(file, dcsCode(DCS_READ_WINDOW), read, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(read.status(), kDcsSuccess);
    const uint8_t* image = read.data() + 8;
    for (size_t i = 0; i < 2047; ++i) {
        // Bytes 8 to 11 are in no transferred range, so they keep the caller's 0xEE.
        const uint8_t expected = i >= 8 && i <= 11 ? 0xEE : static_cast<uint8_t>(0x40 + i);
        ASSERT_EQ(image[i], expected) << i;
    }
    EXPECT_EQ(image[2047], kControlReady) << "the control byte, after request and enable were cleared";
    EXPECT_EQ(control(0), kControlReady);
    // 8 header bytes plus the 2,056-byte read data make 2,064; nothing beyond that is written.
    EXPECT_TRUE(std::all_of(read.bytes.begin() + 2064, read.bytes.end(), [](uint8_t b) { return b == 0xEE; }))
        << "only 2,064 bytes come back";

    // Write: bytes 8-11 and the control byte stay the window's; write then enable are set.
    Envelope write;
    write.put32(0, 1);
    // The write image starts at data offset 4, after the slot word.
    for (size_t i = 0; i < 2048; ++i) write.data()[4 + i] = static_cast<uint8_t>(0x80 + i);
    // Window bytes 8 to 11 are preset so the test can show the write skips them.
    std::fill(window.begin() + 8, window.begin() + 12, 0x11);
    const size_t imagesBefore = firmware[0]->imageCount();
    ASSERT_EQ(h.call(file, dcsCode(DCS_WRITE_WINDOW), write, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(write.status(), kDcsSuccess);
    EXPECT_EQ(bytes, kReturnedWriteWindow);
    for (size_t i = 0; i < 2047; ++i) {
        const uint8_t expected = i >= 8 && i <= 11 ? 0x11 : static_cast<uint8_t>(0x80 + i);
        ASSERT_EQ(window[i], expected) << i;
    }
    EXPECT_EQ(firmware[0]->imageCount(), imagesBefore + 1) << "the card took the image";
    EXPECT_EQ(control(0), kControlEnable) << "write taken (ready cleared by the card), enable set";

    // The card is not ready now; a write still copies and succeeds.
    write.data()[4] = 0x01;
    // The write routine never checks ready, so it succeeds while the card is not ready.
    ASSERT_EQ(h.call(file, dcsCode(DCS_WRITE_WINDOW), write), STATUS_SUCCESS);
    EXPECT_EQ(write.status(), kDcsSuccess);
    EXPECT_EQ(window[0], 0x01);

    // Request: bit 0; the card answers and interrupts; the service routine clears request and enable.
    firmware[0]->queueReply({0x42});
    EXPECT_EQ(slotRequest(DCS_REQUEST_BUFFER, 1), kDcsSuccess);
    EXPECT_EQ(control(0), kControlRequest | kControlReady | kControlEnable);
    // The service routine clears request and enable, leaving only ready.
    EXPECT_EQ(h.machine().interrupts().deliverPending(), 1u);
    EXPECT_EQ(control(0), kControlReady);
}

TEST_F(DcsTest, WaitPendsUntilTheInterruptAndASecondIsRefused) {
    start(machineWith({isaCard(0x220, 0xD2800, 11), idPortCard(0x600, 0xEECF, 0xC8000, 7)}), kAt, "220");
    Pending first;
    first.envelope.put32(0, 1);
    ASSERT_EQ(h.callAsync(file, dcsCode(DCS_WAIT_INTERRUPT), first), STATUS_PENDING);

    Pending second;
    second.envelope.put32(0, 1);
    nt::ULONG bytes = 0;
    // Slot 1 already holds a wait, so this one is not kept: it completes at once with not-ready.
    ASSERT_EQ(h.callAsync(file, dcsCode(DCS_WAIT_INTERRUPT), second, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(second.envelope.status(), kDcsNotReady) << "one wait per slot";
    EXPECT_EQ(bytes, kReturnedWait);

    cardAnswers(0);
    EXPECT_EQ(first.completions.load(), 0);
    EXPECT_EQ(h.machine().interrupts().deliverPending(), 1u);
    EXPECT_EQ(first.completions.load(), 0) << "the DPC completes it";
    EXPECT_EQ(h.kernel().runDpcs(), 1u);
    EXPECT_EQ(first.completions.load(), 1);
    EXPECT_EQ(first.status.load(), STATUS_SUCCESS);
    EXPECT_EQ(first.bytes.load(), 0u);
    // DcsComplete with 0 bytes returns nothing, so the zeroed status word is never overwritten.
    EXPECT_EQ(first.envelope.status(), 0u) << "no data: the caller's status word stays 0";

    // The card is ready now: a wait completes at once.
    Pending ready;
    ready.envelope.put32(0, 1);
    // With ready set, the wait routine succeeds at once and the request is never kept.
    ASSERT_EQ(h.callAsync(file, dcsCode(DCS_WAIT_INTERRUPT), ready, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(ready.envelope.status(), kDcsSuccess);
    EXPECT_EQ(bytes, kReturnedWait);

    // Two cards interrupt before the DPC runs: both waits complete.
    Envelope write;
    write.put32(0, 1);
    // Taking the written image clears ready, so the next waits on slot 1 pend again.
    ASSERT_EQ(h.call(file, dcsCode(DCS_WRITE_WINDOW), write),
              STATUS_SUCCESS);  // the window is the card's again
    Pending slot1, slot2;
    slot1.envelope.put32(0, 1);
    slot2.envelope.put32(0, 2);
    ASSERT_EQ(h.callAsync(file, dcsCode(DCS_WAIT_INTERRUPT), slot1), STATUS_PENDING);
    ASSERT_EQ(h.callAsync(file, dcsCode(DCS_WAIT_INTERRUPT), slot2), STATUS_PENDING);
    firmware[0]->queueReply({1});
    firmware[1]->queueReply({2});
    EXPECT_EQ(slotRequest(DCS_REQUEST_BUFFER, 1), kDcsSuccess);
    EXPECT_EQ(slotRequest(DCS_REQUEST_BUFFER, 2), kDcsSuccess);
    EXPECT_EQ(h.machine().interrupts().deliverPending(), 2u);
    // Both slots were flagged before the DPC ran, so one DPC completes both waits.
    EXPECT_EQ(h.kernel().runDpcs(), 1u) << "queued once";
    EXPECT_EQ(slot1.completions.load(), 1);
    EXPECT_EQ(slot2.completions.load(), 1);
    EXPECT_EQ(slot1.status.load(), STATUS_SUCCESS);
    EXPECT_EQ(slot2.status.load(), STATUS_SUCCESS);
}

// The server's pattern: one thread keeps a wait pending on the overlapped channel while another runs
// the hand-over; interrupts and DPCs on their own threads.
TEST_F(DcsTest, HandOverCyclesWhileAWaitIsAlwaysPending) {
    MachineDescription d = machineWith({isaCard(0x220, 0xD2800, 11)});
    d.interruptDelivery = sim::InterruptController::Delivery::Thread;
    // Empty options leave DPCs automatic, and thread delivery runs interrupts on their own thread.
    start(d, kAt, "220", true, {});
    // The reply echoes the image's first byte, so each read can be matched to its cycle.
    firmware[0]->setResponder([](std::span<const uint8_t> image) -> std::optional<std::vector<uint8_t>> {
        return std::vector<uint8_t>{image[0], 0x77};
    });
    nt::FileRef overlapped = h.open(kUserName);
    std::atomic<bool> stop{false};
    std::atomic<int> waitsStarted{0};
    std::atomic<int> waitsCompleted{0};
    std::thread slotThread([&] {
        while (!stop.load()) {
            Pending wait;
            wait.envelope.put32(0, 1);
            // The wait goes through a second handle, so the hand-over on file never waits behind
            // it.
            const nt::NTSTATUS status = h.callAsync(overlapped, dcsCode(DCS_WAIT_INTERRUPT), wait);
            ++waitsStarted;
            if (status == STATUS_PENDING) {
                while (wait.completions.load() == 0) std::this_thread::yield();
            } else if (status != STATUS_SUCCESS) {
                break;  // the channel closed
            }
            ++waitsCompleted;
        }
    });

    while (waitsStarted.load() == 0) std::this_thread::yield();
    constexpr int kCycles = 300;
    for (int i = 0; i < kCycles; ++i) {
        Envelope write;
        write.put32(0, 1);
        write.data()[4] = static_cast<uint8_t>(i);
        ASSERT_EQ(h.call(file, dcsCode(DCS_WRITE_WINDOW), write), STATUS_SUCCESS);
        ASSERT_EQ(slotRequest(DCS_REQUEST_BUFFER, 1), kDcsSuccess);
        Envelope read;
        read.put32(0, 1);
        int attempts = 0;
        // The read is retried until the card's reply has set ready, with attempts bounding the
        // loop.
        while (true) {
            ASSERT_EQ(h.call(file, dcsCode(DCS_READ_WINDOW), read), STATUS_SUCCESS);
            if (read.status() == kDcsSuccess) break;
            ASSERT_EQ(read.status(), kDcsNotReady);
            ASSERT_LT(++attempts, 1'000'000);
            std::this_thread::yield();
        }
        ASSERT_EQ(read.data()[8], static_cast<uint8_t>(i)) << "the card's answer to this cycle's image";
        ASSERT_EQ(read.data()[9], 0x77);
    }
    stop = true;
    // Closing the overlapped handle cancels its pending wait, letting the slot thread see stop and
    // leave.
    EXPECT_EQ(h.kernel().close(overlapped), STATUS_SUCCESS);
    slotThread.join();
    EXPECT_GT(waitsCompleted.load(), 0);
    // Each of the 300 cycles produced exactly one reply.
    EXPECT_EQ(h.machine().card(0).repliesFilled(), static_cast<uint64_t>(kCycles));
}

TEST_F(DcsTest, ClosingAHandleCancelsOnlyItsOwnWaits) {
    start(machineWith({isaCard(0x220, 0xD2800, 11), idPortCard(0x600, 0xEECF, 0xC8000, 7)}), kAt, "220");
    nt::FileRef other = h.open(kUserName);
    Pending mine, theirs;
    mine.envelope.put32(0, 1);
    theirs.envelope.put32(0, 2);
    ASSERT_EQ(h.callAsync(file, dcsCode(DCS_WAIT_INTERRUPT), mine), STATUS_PENDING);
    ASSERT_EQ(h.callAsync(other, dcsCode(DCS_WAIT_INTERRUPT), theirs), STATUS_PENDING);

    // Only waits sent through file are cancelled; the wait from the other handle stays pending.
    EXPECT_EQ(h.kernel().close(file), STATUS_SUCCESS);
    EXPECT_EQ(mine.completions.load(), 1);
    EXPECT_EQ(mine.status.load(), nt::STATUS_CANCELLED);
    EXPECT_EQ(theirs.completions.load(), 0) << "another handle's wait stays";

    // The slot's table entry is free again; the other handle's wait still completes by the interrupt.
    Pending again;
    again.envelope.put32(0, 1);
    // The cancel cleared slot 1's entry, so a new wait there is kept again.
    ASSERT_EQ(h.callAsync(other, dcsCode(DCS_WAIT_INTERRUPT), again), STATUS_PENDING);
    firmware[1]->queueReply({2});
    // file was closed, and slotRequest always uses file, so the open handle takes its place.
    file = other;
    EXPECT_EQ(slotRequest(DCS_REQUEST_BUFFER, 2), kDcsSuccess);
    h.machine().interrupts().deliverPending();
    h.kernel().runDpcs();
    EXPECT_EQ(theirs.completions.load(), 1);
    EXPECT_EQ(theirs.status.load(), STATUS_SUCCESS);

    // Cancelling the other handle's I/O also completes its still-pending slot 1 wait as cancelled.
    h.kernel().cancelIo(other);
    EXPECT_EQ(again.completions.load(), 1);
    EXPECT_EQ(again.status.load(), nt::STATUS_CANCELLED);
}

TEST_F(DcsTest, ResetHoldsTheCardAndWaitsForReadyOnTheSteppedClock) {
    struct Case {
        uint32_t selfTestMs;
        bool neverReady;
        uint16_t status;
        uint64_t delays;
    };
    // Self-test 0 is ready after the first delay; 4,500 ms just succeeds and 4,501 ms just fails,
    // both after ten delays. A card that never becomes ready also fails after ten.
    for (const Case& c : {Case{0, false, kDcsSuccess, 1}, Case{4500, false, kDcsSuccess, 10},
                          Case{4501, false, kDcsResetFailed, 10}, Case{0, true, kDcsResetFailed, 10}}) {
        SCOPED_TRACE(c.selfTestMs);
        // The manual clock moves only when the loop below advances it, one 500 ms step per delay
        // begun.
        plat::ScopedManualClock clock;
        // The card came up at once and took its configuration; its self-test after a reset is the case's.
        start(machineWith({isaCard(0x220, 0xD2800, 11)}), kAt, "220");
        h.machine().card(0).setSelfTestMs(c.selfTestMs);
        h.machine().card(0).setNeverReady(c.neverReady);
        const uint64_t base = h.kernel().delaysBegun();

        std::atomic<bool> done{false};
        uint32_t status = 0;
        std::thread caller([&] {
            status = slotRequest(DCS_RESET, 1);
            done = true;
        });
        uint64_t stepped = 0;
        while (!done.load()) {
            // The clock is stepped only after the driver has begun its next delay; until then the
            // loop keeps trying.
            if (!h.kernel().waitForDelays(base + stepped + 1, 20)) continue;
            if (stepped == 0) {
                EXPECT_TRUE(h.machine().card(0).inReset()) << "held in reset for the first wait";
            }
            ++stepped;
            (*clock).advance(500);
        }
        caller.join();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(stepped, c.delays);
        EXPECT_FALSE(h.machine().card(0).inReset());
        // Stops the harness so the next case builds a fresh machine.
        h.stop();
    }
}

TEST_F(DcsTest, AResourceConflictFailsTheStartAndLeavesNothing) {
    struct Case {
        const char* what;
        bool reserveWindow;
        bool force;
        uint32_t poolAfter;
        nt::NTSTATUS status;
    };
    for (const Case& c :
         {Case{"another owner's memory", true, false, 0, nt::STATUS_DEVICE_CONFIGURATION_ERROR},
          Case{"every report conflicts", false, true, 0, nt::STATUS_DEVICE_CONFIGURATION_ERROR},
          Case{"no pool for the scratch block", false, false, 1, nt::STATUS_INSUFFICIENT_RESOURCES},
          Case{"no pool for the list", false, false, 6, nt::STATUS_INSUFFICIENT_RESOURCES}}) {
        SCOPED_TRACE(c.what);
        h.setIdentifier(kAt);
        h.setIoaddr("220");
        ASSERT_TRUE(h.build(machineWith({isaCard(0x220, 0xD2800, 11)})));
        if (c.reserveWindow) {
            nt::ResourceClaim claim;
            claim.type = nt::CmResourceTypeMemory;
            claim.share = nt::CmResourceShareDeviceExclusive;
            // The window runs from 0xD2800 for 2,048 bytes, to 0xD2FFF; this claim takes only that
            // last byte, and still conflicts.
            claim.start = 0xD3000 - 1;
            claim.length = 1;
            h.kernel().reserveResource(claim);
        }
        h.kernel().forceResourceConflict(c.force);
        // poolAfter 0 leaves the pool alone; otherwise it picks which allocation fails, counting
        // from 1.
        if (c.poolAfter != 0) h.kernel().failPoolAllocations(c.poolAfter - 1, 1);
        EXPECT_EQ(h.load(kDriverName, DriverEntry), c.status);
        EXPECT_FALSE(h.kernel().driverLoaded(kDriverName));
        EXPECT_FALSE(h.kernel().nameResolves(kUserName));
        // After a failed start no pool block, mapping, interrupt line, name or loaded driver
        // remains.
        EXPECT_EQ(h.kernel().poolBlocksInUse(), 0u);
        EXPECT_EQ(h.kernel().ioSpaceMappings(), 0u);
        EXPECT_FALSE(h.machine().interrupts().line(11)->connected());
    }
}

TEST_F(DcsTest, AWindowThatCannotBeMappedLeavesAnEmptySlot) {
    MachineDescription d = machineWith({isaCard(0x220, 0xD2800, 11)});
    d.cards[0].windowMappable = false;
    start(d, kAt, "220");
    EXPECT_EQ(slotTable()[1], (Row{0, 0, signExtended(kDcsEmptySlot)}));
    for (nt::ULONG function :
         {DCS_REQUEST_BUFFER, DCS_READ_WINDOW, DCS_WRITE_WINDOW, DCS_WAIT_INTERRUPT, DCS_RESET}) {
        // Each slot function answers empty, the reset included, because the failed mapping marked
        // the slot empty.
        EXPECT_EQ(slotRequest(function, 1), kDcsEmptySlot) << function;
    }
    EXPECT_EQ(h.kernel().ioSpaceMappings(), 0u);
    EXPECT_FALSE(h.machine().interrupts().line(11)->connected());
}

TEST_F(DcsTest, EnvelopesChecksAndUnknownFunctions) {
    start(machineWith({isaCard(0x220, 0xD2800, 11)}), kAt, "220 260");

    // One byte short of the envelope: the call is refused, no bytes are returned and the buffer is
    // left untouched.
    std::vector<uint8_t> shortBuffer(kDriverEnvelopeSize - 1, 0x77);
    const auto shortLength = static_cast<nt::ULONG>(shortBuffer.size());
    nt::ULONG bytes = 99;
    EXPECT_EQ(h.kernel().deviceIoControl(file, dcsCode(DCS_SLOT_TABLE), shortBuffer.data(), shortLength,
                                         shortBuffer.data(), shortLength, &bytes),
              nt::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(std::all_of(shortBuffer.begin(), shortBuffer.end(), [](uint8_t b) { return b == 0x77; }));

    // Each of these codes is answered as unknown: the mark in the first two bytes comes back, and
    // the caller's status word is left alone.
    for (nt::ULONG code : {dcsCode(5), dcsCode(19), 0x84000034u, dcsCode(DCS_SLOT_TABLE) | 0x4000u}) {
        SCOPED_TRACE(code);
        Envelope e;
        e.setStatus(0x1234);
        ASSERT_EQ(h.call(file, code, e, &bytes), STATUS_SUCCESS);
        EXPECT_EQ(bytes, kReturnedUnknown);
        EXPECT_EQ(e.firstWord(), kivdrv::kUnknownFunctionMark)
            << "its two bytes come back, the status word does not";
        EXPECT_EQ(e.status(), 0x1234u);
    }

    struct Case {
        nt::ULONG function;
        uint32_t slot;
        uint32_t status;
        nt::ULONG returned;
    };
    // Slots 0 and 9 are out of range, and slots 2 and 3 are empty. Each byte count is the
    // function's data size plus the 8-byte header, for example 12 + 8 = 20 for slot information.
    // Close returns two bytes and leaves the status 0.
    for (const Case& c :
         {Case{DCS_SLOT_INFO, 0, kDcsBadSlot, 20}, Case{DCS_SLOT_INFO, 9, kDcsBadSlot, 20},
          Case{DCS_SLOT_INFO, 2, kDcsEmptySlot, 20}, Case{DCS_READ_WINDOW, 0, kDcsBadSlot, 2064},
          Case{DCS_WRITE_WINDOW, 3, kDcsEmptySlot, 2060}, Case{DCS_WAIT_INTERRUPT, 9, kDcsBadSlot, 16},
          Case{DCS_REQUEST_BUFFER, 2, kDcsEmptySlot, 12}, Case{DCS_RESET, 0, kDcsBadSlot, 12},
          Case{DCS_NOP, 1, kDcsSuccess, 20}, Case{DCS_NOP_18, 1, kDcsSuccess, 20}, Case{DCS_CLOSE, 1, 0, 2},
          Case{DCS_BOARD_INFO, 0, kDcsSuccess, 16}}) {
        SCOPED_TRACE(c.function);
        nt::ULONG returned = 0;
        EXPECT_EQ(slotRequest(c.function, c.slot, &returned), c.status);
        EXPECT_EQ(returned, c.returned);
    }
}

TEST_F(DcsTest, OpenEnablesTheCardsAndTheLastCloseDisablesThem) {
    // No adapter: the open fails inside the driver, but only two bytes come back, so the caller's
    // status word stays 0 (the server runs without cards on it).
    start(optionSelectMachine(0xFFFF, {}), std::nullopt, std::nullopt);
    // With no adapter, the open fails inside the driver, but only two bytes return.
    Envelope open;
    nt::ULONG bytes = 0;
    ASSERT_EQ(h.call(file, dcsCode(DCS_OPEN), open, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, kReturnedOpenClose);
    EXPECT_EQ(open.status(), 0u);

    start(machineWith({isaCard(0x220, 0xD2800, 11)}), kAt, "220");
    const size_t images = firmware[0]->imageCount();
    ASSERT_EQ(h.call(file, dcsCode(DCS_OPEN), open), STATUS_SUCCESS);
    // The write bit set by the open makes the card take the window once more.
    EXPECT_EQ(firmware[0]->imageCount(), images + 1) << "write set: the card took the window";
    EXPECT_NE(control(0) & kControlEnable, 0);

    nt::FileRef second = h.open(kUserName);
    EXPECT_EQ(h.kernel().close(second), STATUS_SUCCESS);
    EXPECT_NE(control(0) & kControlEnable, 0) << "a handle is still open";
    EXPECT_EQ(h.kernel().close(file), STATUS_SUCCESS);
    // Closing the last handle clears enable, and the next open enables the cards again.
    EXPECT_EQ(control(0) & kControlEnable, 0) << "the last close disables";

    file = h.open(kUserName);
    ASSERT_EQ(h.call(file, dcsCode(DCS_OPEN), open), STATUS_SUCCESS);
    EXPECT_NE(control(0) & kControlEnable, 0) << "enabled again after the last close";
}

TEST_F(DcsTest, PowerBytesAndBoardInformation) {
    start(machineWith({isaCard(0x220, 0xD2800, 11)}), kAt, "220");
    Envelope set;
    // value12 goes to the first power byte, value4 to the second, value8 to the third and value16
    // to the driver-wide one; only the low bytes are kept.
    set.put16(0, kPowerSet);
    set.put32(4, 0x1B2);
    set.put32(8, 0x1C3);
    set.put32(12, 0x1A1);
    set.put32(16, 0x1D4);
    nt::ULONG bytes = 0;
    ASSERT_EQ(h.call(file, dcsCode(DCS_POWER), set, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(set.status(), kDcsSuccess);
    EXPECT_EQ(bytes, kReturnedPower);
    Envelope other;
    other.put16(0, 7);
    other.put32(12, 0x77);
    ASSERT_EQ(h.call(file, dcsCode(DCS_POWER), other), STATUS_SUCCESS);
    EXPECT_EQ(other.get32(12), 0x77u) << "another operation changes nothing";
    Envelope get;
    get.put16(0, kPowerGet);
    ASSERT_EQ(h.call(file, dcsCode(DCS_POWER), get), STATUS_SUCCESS);
    EXPECT_EQ(get.get32(12), 0xA1u);
    EXPECT_EQ(get.get32(4), 0xB2u);
    EXPECT_EQ(get.get32(8), 0xC3u);
    EXPECT_EQ(get.get32(16), 0xD4u);

    struct Case {
        uint8_t r0, r2, r57, aux48, aux4E;
        uint32_t result;
        uint8_t r, high, extra1, extra2;
    };
    // Each row gives registers 0, 2 and 0x57, auxiliary 0x48 and 0x4E, then the expected result
    // and the four reported bytes, following the branches of DcsBoardInfo.
    const std::vector<Case> cases = {
        {0xC5, 0, 0, 0, 0, 1, 0xC5, 0xC0, 0, 0},          {0xD3, 0, 0, 0, 0, 1, 0xD3, 0xD0, 0, 0},
        {0xD8, 0, 0x05, 0, 0, 1, 0xD8, 0xD0, 0x05, 0},    {0xD8, 0, 0x01, 0, 0, 0, 0xD8, 0xD0, 0x01, 0},
        {0x10, 0xE3, 0, 0x01, 0x02, 1, 0xE3, 0xE0, 1, 2}, {0x10, 0xE3, 0, 0x01, 0x40, 0, 0xE3, 0xE0, 1, 0x40},
        {0x10, 0xE3, 0, 0x00, 0x02, 0, 0xE3, 0xE0, 0, 0}, {0x10, 0x50, 0, 0, 0, 0x8000, 0x50, 0x50, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r0);
        MachineDescription d = machineWith({});
        d.boardRegisters = true;
        d.boardPrimary[0] = c.r0;
        d.boardPrimary[2] = c.r2;
        d.boardPrimary[0x57] = c.r57;
        d.boardAux[0x48] = c.aux48;
        d.boardAux[0x4E] = c.aux4E;
        start(d, kAt, "");
        // A known index is preset so the test can check that the driver restores it.
        h.machine().ports().outb(0x3D6, 0x31);
        Envelope board;
        ASSERT_EQ(h.call(file, dcsCode(DCS_BOARD_INFO), board, &bytes), STATUS_SUCCESS);
        EXPECT_EQ(bytes, kReturnedBoardInfo);
        EXPECT_EQ(board.get32(0), c.result);
        EXPECT_EQ(board.data()[4], c.r);
        EXPECT_EQ(board.data()[5], c.high);
        EXPECT_EQ(board.data()[6], c.extra1);
        EXPECT_EQ(board.data()[7], c.extra2);
        EXPECT_EQ(h.machine().boardRegisters()->primaryIndex(), 0x31) << "index restored";
    }
}

TEST_F(DcsTest, UnloadGivesBackWindowsLinesAndResources) {
    start(machineWith({isaCard(0x220, 0xD2800, 11), idPortCard(0x600, 0xEECF, 0xC8000, 7)}), kAt, "220");
    // Each of the two cards maps its window and its control byte separately.
    EXPECT_EQ(h.kernel().ioSpaceMappings(), 4u) << "a window and its control byte per card";
    Pending wait;
    wait.envelope.put32(0, 1);
    ASSERT_EQ(h.callAsync(file, dcsCode(DCS_WAIT_INTERRUPT), wait), STATUS_PENDING);
    EXPECT_EQ(h.kernel().close(file), STATUS_SUCCESS);
    // The close cancels the pending wait before the unload, so no request is left kept.
    EXPECT_EQ(wait.status.load(), nt::STATUS_CANCELLED);
    ASSERT_EQ(h.kernel().unloadDriver(kDriverName), STATUS_SUCCESS);
    EXPECT_EQ(h.kernel().ioSpaceMappings(), 0u);
    EXPECT_TRUE(h.kernel().resourceClaims(kDriverName).empty());
    EXPECT_FALSE(h.machine().interrupts().line(11)->connected());
    EXPECT_FALSE(h.machine().interrupts().line(7)->connected());
    EXPECT_EQ(h.kernel().poolBlocksInUse(), 0u);
    EXPECT_FALSE(h.kernel().nameResolves(kUserName));
}

}  // namespace
