// The subsystem object: slots from the communication driver's slot table (played by a scripted driver
// through the channel layer), vital product data from the NVRAM driver, and the subsystem keys.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "contracts/DriverEnvelope.h"
#include "core/objects/COMD.h"
#include "core/tests/DeviceFakes.h"
#include "platform/device/DeviceRegistry.h"
#include "platform/device/ScriptedDevice.h"

namespace {

using devtest::FakeSlot;
using devtest::ScratchComd;
using plat::ScriptedDevice;
using plat::ScriptedReply;

// Request codes the scripted drivers tell apart, and the two status words they answer with.
constexpr uint32_t kDcsOpenCode = 0x8300003C;
constexpr uint32_t kDcsCloseCode = 0x83000040;
constexpr uint32_t kDcsSlotTableCode = 0x83000034;
constexpr uint32_t kNvramMachineIdCode = 0x84000024;
constexpr uint32_t kStatusSuccess = 0x0100;
constexpr uint32_t kStatusNotReady = 0xC1FC;

// The driver's answer: the envelope that came in with its status word and answer bytes.
std::vector<uint8_t> driverAnswer(std::span<const uint8_t> in, uint32_t status,
                                  std::span<const uint8_t> data) {
    // Starts from the incoming envelope, padded or cut to envelope size, so the bytes the test
    // leaves alone are echoed back.
    std::vector<uint8_t> out(in.begin(), in.end());
    out.resize(sizeof(DriverEnvelope));
    // Status word at bytes 4 to 7 and answer data from byte 8; the last resize trims the answer to
    // 8 bytes plus the data, so a failing answer carries no data.
    std::memcpy(out.data() + 4, &status, 4);
    std::copy(data.begin(), data.end(), out.begin() + 8);
    out.resize(8 + data.size());
    return out;
}

// ---- the slot maker the tests give the subsystem object ----

struct MadeSlot {
    uint16_t type, key, number;
    friend bool operator==(const MadeSlot&, const MadeSlot&) = default;
};
// Every call of the maker in order, including the calls it returns no object for.
std::vector<MadeSlot> gMade;
std::map<uint16_t, int> gInitResults;  // by slot number; 0 when absent
std::set<uint16_t> gNotMade;           // slot numbers the maker gives no object for

// Records the call before honouring gNotMade, so refused slots still count in gMade. Type 1 makes
// a PlnrSlot, 2 a SioSlot, anything else a UsbSlot, each with the init result set for its number.
std::unique_ptr<SLOT> makeFakeSlot(uint16_t type, uint16_t key, uint16_t number) {
    gMade.push_back({type, key, number});
    if (gNotMade.count(number)) return nullptr;
    auto slot = std::make_unique<FakeSlot>(type == 1 ? "PlnrSlot" : type == 2 ? "SioSlot" : "UsbSlot");
    slot->number = number;
    slot->initResult = gInitResults.count(number) ? gInitResults[number] : 0;
    return slot;
}

// The terminal the subsystem object starts on: which drivers answer, and how.
class Terminal {
  public:
    struct Row {
        uint32_t adapterId, slotType;
    };

    // Open and close are answered by echoing the first two request bytes; every other code gets
    // the slot table, or only the status when it is not success.
    void communicationDriver(std::map<int, Row> table, uint32_t status = kStatusSuccess) {
        dcs_->setHandler([table, status](uint32_t code, std::span<const uint8_t> in) {
            if (code == kDcsOpenCode || code == kDcsCloseCode) return ScriptedReply::answer({in[0], in[1]});
            // 27 words in three columns of nine slots: adapter id at slot, slot type at 9 + slot,
            // 0x0100 at 18 + slot. Slots missing from the table stay zero; slot 3 fills words 3,
            // 12 and 21.
            std::array<uint32_t, 27> words = {};
            for (const auto& [slot, row] : table) {
                words[slot] = row.adapterId;
                words[9 + slot] = row.slotType;
                words[18 + slot] = 0x0100;
            }
            // 108 bytes are the 27 words as they lie in memory.
            std::array<uint8_t, 108> bytes;
            std::memcpy(bytes.data(), words.data(), bytes.size());
            if (status != kStatusSuccess) return ScriptedReply::answer(driverAnswer(in, status, {}));
            return ScriptedReply::answer(driverAnswer(in, status, bytes));
        });
        // Registers the scripted device under the driver's name; the test stops if that fails.
        dcsName_.emplace("KIVDCS", dcs_);
        ASSERT_EQ(dcsName_->result(), 0u);
    }
    void nvramDriver(uint32_t status, std::array<uint8_t, 24> id) {
        // This driver is expected to see only the machine id request.
        nvram_->setHandler([status, id](uint32_t code, std::span<const uint8_t> in) {
            EXPECT_EQ(code, kNvramMachineIdCode);
            if (status != kStatusSuccess) return ScriptedReply::answer(driverAnswer(in, status, {}));
            return ScriptedReply::answer(driverAnswer(in, status, id));
        });
        nvramName_.emplace("KIVNVRAM", nvram_);
        ASSERT_EQ(nvramName_->result(), 0u);
    }
    void usbHostController() {
        // The host controller only has to be present under its name; it gets no handler.
        hcdName_.emplace("HCD0", hcd_);
        ASSERT_EQ(hcdName_->result(), 0u);
    }
    // Request codes the communication driver received, in order.
    std::vector<uint32_t> dcsCodes() const {
        std::vector<uint32_t> codes;
        for (const auto& seen : dcs_->requests()) codes.push_back(seen.code);
        return codes;
    }

  private:
    std::shared_ptr<ScriptedDevice> dcs_ = std::make_shared<ScriptedDevice>();
    std::shared_ptr<ScriptedDevice> nvram_ = std::make_shared<ScriptedDevice>();
    std::shared_ptr<ScriptedDevice> hcd_ = std::make_shared<ScriptedDevice>();
    std::optional<plat::ScopedDeviceBackend> dcsName_, nvramName_, hcdName_;
};

class ComdInit : public ::testing::Test {
  protected:
    // The maker's globals are shared by all tests, so each test starts from nothing.
    void SetUp() override {
        gMade.clear();
        gInitResults.clear();
        gNotMade.clear();
    }
};

// What was built: slot number → {type, key} as the maker was asked, for the slots that stand.
std::map<int, MadeSlot> standing(COMD& comd) {
    // Keeps only made slots still in comd.slots after Init, dropping those the maker refused or
    // whose init failed; gMade still lists them.
    std::map<int, MadeSlot> result;
    for (const MadeSlot& made : gMade) {
        if (comd.slots[made.number]) result[made.number] = made;
    }
    return result;
}

TEST_F(ComdInit, SlotsFromTheDriversSlotTable) {
    // Slot 3 and 6 serial adapters (6 with bits above the low 16 in its type), slot 5 of a type no slot
    // class serves, slots 0 and 8 as the driver sees them.
    const std::map<int, Terminal::Row> table = {
        {0, {0x1111, 2}}, {3, {0x00012345, 2}}, {5, {0x5555, 3}}, {6, {0x6666, 0x10002}}, {8, {0x0007, 2}},
    };
    struct Case {
        const char* what;
        bool driver;
        uint32_t status;
        int platform;
        bool usb;
        std::map<int, MadeSlot> expected;
    };
    // On NT, slot 0 is the planar slot with key 0xF803. Slot 8 becomes a USB slot with key 0xEEEE
    // when a host controller is named, even if the driver answers not ready. Keys keep the low 16
    // bits of the adapter id (0x00012345 gives 0x2345), and types compare by their low 16 bits
    // (0x10002 acts as 2). Off NT, slots 0 and 8 come from the table as they are; without the
    // driver nothing is made.
    const Case cases[] = {
        {"no communication driver", false, 0, kPlatformWindowsNT, true, {}},
        {"NT with a USB host controller",
         true,
         kStatusSuccess,
         kPlatformWindowsNT,
         true,
         {{0, {1, 0xF803, 0}}, {3, {2, 0x2345, 3}}, {6, {2, 0x6666, 6}}, {8, {4, 0xEEEE, 8}}}},
        {"NT without a USB host controller",
         true,
         kStatusSuccess,
         kPlatformWindowsNT,
         false,
         {{0, {1, 0xF803, 0}}, {3, {2, 0x2345, 3}}, {6, {2, 0x6666, 6}}, {8, {2, 0x0007, 8}}}},
        {"driver does not answer",
         true,
         kStatusNotReady,
         kPlatformWindowsNT,
         true,
         {{0, {1, 0xF803, 0}}, {8, {4, 0xEEEE, 8}}}},
        {"not Windows NT",
         true,
         kStatusSuccess,
         kPlatformWindows9x,
         true,
         {{0, {2, 0x1111, 0}}, {3, {2, 0x2345, 3}}, {6, {2, 0x6666, 6}}, {8, {2, 0x0007, 8}}}},
    };
    // Each case gets its own drivers and subsystem object; gMade is cleared here because SetUp
    // runs once for all cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gMade.clear();
        Terminal terminal;
        if (c.driver) terminal.communicationDriver(table, c.status);
        if (c.usb) terminal.usbHostController();
        ScratchComd scratch;
        COMD& comd = scratch.comd();
        comd.platformCode = c.platform;
        comd.slotMaker = &makeFakeSlot;
        ASSERT_EQ(comd.Init(), 0);

        EXPECT_EQ(standing(comd), c.expected);
        EXPECT_EQ(gMade.size(), c.expected.size());  // nothing made for type 3 or for empty slots
        for (const auto& [number, made] : c.expected) {
            EXPECT_EQ(comd.slotTypes[number], made.type) << number;
            EXPECT_EQ(comd.slotKeys[number], made.key) << number;
            // Short names are expected padded with spaces to eight characters.
            EXPECT_EQ(comd.slots[number]->ShortName(), made.type == 1   ? "PlnrSlot"
                                                       : made.type == 2 ? "SioSlot "
                                                                        : "UsbSlot ");
            EXPECT_TRUE(static_cast<FakeSlot&>(*comd.slots[number]).inTableDuringInit) << number;
        }
        if (c.driver && c.status == kStatusSuccess) {
            // Slot 5's type 3 is still recorded, though no slot object is made for it.
            EXPECT_EQ(comd.slotTypes[5], 3);
        }
        if (c.driver) {
            // With a driver present, Init opens it, reads the slot table and closes it, in that
            // order, whatever the status.
            EXPECT_EQ(terminal.dcsCodes(),
                      (std::vector<uint32_t>{kDcsOpenCode, kDcsSlotTableCode, kDcsCloseCode}));
        } else {
            // Without the driver not even the planar or USB slot types are recorded.
            EXPECT_EQ(comd.slotTypes, (std::array<uint16_t, 9>{}));
        }
    }
}

TEST_F(ComdInit, SlotsThatCannotBeMadeOrInitialisedStayEmpty) {
    Terminal terminal;
    terminal.communicationDriver({{1, {0x0002, 2}}, {2, {0x0003, 2}}, {4, {0x0005, 2}}});
    // Slot 2's object is made but its init reports 321, and slot 4 gets no object; both must leave
    // their slot empty.
    gInitResults[2] = 321;
    gNotMade.insert(4);
    ScratchComd scratch;
    COMD& comd = scratch.comd();
    comd.slotMaker = &makeFakeSlot;
    ASSERT_EQ(comd.Init(), 0);
    EXPECT_TRUE(comd.slots[1]);
    EXPECT_FALSE(comd.slots[2]);
    EXPECT_FALSE(comd.slots[4]);
    EXPECT_EQ(gMade.size(), 4u);  // slot 0 (planar on NT), 1, 2, 4
    comd.Term();
}

TEST_F(ComdInit, VitalProductDataFromNvramOrAllZero) {
    std::array<uint8_t, 24> id;
    // Bytes 'A' to 'X', so a copy in the wrong place or of the wrong length shows.
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>('A' + i);
    struct Case {
        const char* what;
        bool driver;
        uint32_t status;
        std::array<uint8_t, 24> expected;
    };
    const Case cases[] = {
        {"read", true, kStatusSuccess, id},
        {"no NVRAM driver", false, 0, {}},
        {"NVRAM driver fails", true, 0xC1FA, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Terminal terminal;
        if (c.driver) terminal.nvramDriver(c.status, id);
        ScratchComd scratch;
        COMD& comd = scratch.comd();
        ASSERT_EQ(comd.Init(), 0);
        EXPECT_EQ(comd.vitalProductData, c.expected);

        PosArgEntry entry;
        entry.kind = PosArgEntry::Kind::Named;
        entry.name = "vitalProductData";
        entry.isText = true;
        // Filled with 0x7F so the checks below prove exactly 24 bytes are copied and nothing is
        // written after them.
        entry.text.fill('\x7F');
        ASSERT_EQ(comd.GetValues(std::span(&entry, 1)), 0);
        EXPECT_EQ(0, std::memcmp(entry.text.data(), c.expected.data(), 24));
        EXPECT_EQ(entry.text[24], '\x7F');
    }
}

// ---- the subsystem keys ----

PosArgEntry number(const char* name, int32_t value) {
    PosArgEntry e;
    e.kind = PosArgEntry::Kind::Named;
    e.name = name;
    e.number = value;
    return e;
}

// Unused bytes become zeros, or 'x' when terminated is false, so that buffer holds no zero at all;
// values longer than the buffer are cut.
PosArgEntry text(const char* name, std::string_view value, bool terminated = true) {
    PosArgEntry e;
    e.kind = PosArgEntry::Kind::Named;
    e.name = name;
    e.isText = true;
    e.text.fill(terminated ? '\0' : 'x');
    std::memcpy(e.text.data(), value.data(), std::min(value.size(), e.text.size()));
    return e;
}

PosArgEntry other(PosArgEntry::Kind kind, int32_t value) {
    PosArgEntry e;
    e.kind = kind;
    e.number = value;
    return e;
}

// Sentinel that keys must leave in entries they do not answer.
constexpr int32_t kUntouched = 0x7777;

TEST(ComdKeys, GetValues) {
    struct Case {
        const char* what;
        std::vector<PosArgEntry> args;
        int expected;
        std::vector<int32_t> numbers;  // each entry's number afterwards
    };
    // Read values come from the fields set below, except serviceThreadPrty and slotMask, which
    // read 793 and -1. Names match case by case, so TraceOptions and traceoptions are unknown and
    // skipped. A type mismatch returns 334 and stops the walk: earlier entries are filled, later
    // ones left alone.
    const Case cases[] = {
        {"options and constants",
         {number("traceOptions", kUntouched), number("probeOptions", kUntouched),
          number("alertGeneration", kUntouched), number("serviceThreadPrty", kUntouched),
          number("slotMask", kUntouched)},
         0,
         {0x0203, 5, 1, 793, -1}},
        {"set-only, unknown, positional and skipped entries are left alone",
         {number("pollList", kUntouched), number("TraceOptions", kUntouched),
          number("traceoptions", kUntouched), other(PosArgEntry::Kind::Positional, kUntouched),
          other(PosArgEntry::Kind::Skipped, kUntouched)},
         0,
         {kUntouched, kUntouched, kUntouched, kUntouched, kUntouched}},
        {"an integer for vitalProductData stops the walk",
         {number("traceOptions", kUntouched), number("vitalProductData", 0x1000),
          number("probeOptions", kUntouched)},
         334,
         {0x0203, 0x1000, kUntouched}},
        {"an integer for subsystemVersion", {number("subsystemVersion", 0x1000)}, 334, {0x1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchComd scratch;
        COMD& comd = scratch.comd();
        comd.traceOptions = 0x0203;
        comd.probeOptions = 5;
        comd.alertGeneration = 1;
        std::vector<PosArgEntry> args = c.args;
        EXPECT_EQ(comd.GetValues(args), c.expected);
        for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(args[i].number, c.numbers[i]) << i;
    }
}

TEST(ComdKeys, SetValuesAllOrNothing) {
    struct Case {
        const char* what;
        std::vector<PosArgEntry> args;
        int expected;
        uint16_t trace, probe;
        uint32_t alert;
    };
    // Before each case: traceOptions 0x0203, probeOptions 5, alertGeneration 0.
    const Case cases[] = {
        {"low 16 bits of the options",
         {number("traceOptions", 0x12345), number("probeOptions", -1)},
         0,
         0x2345,
         0xFFFF,
         0},
        {"alertGeneration 2 is ignored", {number("alertGeneration", 2)}, 0, 0x0203, 5, 0},
        {"alertGeneration 1", {number("alertGeneration", 1)}, 0, 0x0203, 5, 1},
        {"alertGeneration 1 with an integer pollList",
         {number("alertGeneration", 1), number("pollList", 0x1000)},
         334,
         0x0203,
         5,
         0},
        {"an unterminated pollList",
         {number("traceOptions", 9), text("pollList", "", false)},
         334,
         0x0203,
         5,
         0},
        {"a pollList text is accepted",
         {number("traceOptions", 9), text("pollList", "20 21 22"), number("probeOptions", 0)},
         0,
         9,
         0,
         0},
        {"get-only keys are not set",
         {number("serviceThreadPrty", 1), number("slotMask", 0), number("vitalProductData", 0x1000),
          number("subsystemVersion", 0x1000)},
         0,
         0x0203,
         5,
         0},
        {"an integer key given as text", {text("traceOptions", "9")}, 334, 0x0203, 5, 0},
        {"unknown, positional and skipped entries",
         {number("TRACEOPTIONS", 1), other(PosArgEntry::Kind::Positional, 1),
          other(PosArgEntry::Kind::Skipped, 1)},
         0,
         0x0203,
         5,
         0},
    };
    // Options keep their low 16 bits (0x12345 gives 0x2345, -1 gives 0xFFFF), and alertGeneration
    // takes only 1. A failing entry, such as an integer or unterminated pollList, returns 334 and
    // none of the case's settings take, even those before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchComd scratch;
        COMD& comd = scratch.comd();
        comd.traceOptions = 0x0203;
        comd.probeOptions = 5;
        comd.alertGeneration = 0;
        EXPECT_EQ(comd.SetValues(c.args), c.expected);
        EXPECT_EQ(comd.traceOptions, c.trace);
        EXPECT_EQ(comd.probeOptions, c.probe);
        EXPECT_EQ(comd.alertGeneration, c.alert);
    }
}

TEST(ComdKeys, SubsystemVersionTextWithClampedDigits) {
    struct Case {
        COMD::VersionRecord record;
        std::string expected;  // with its terminating zero
    };
    // The three numbers become digits clamped to 9, then 0, a space, the text cut to seven
    // characters and a zero: {12, 10, 255} gives "9990 " and an empty record "0000 ".
    const Case cases[] = {
        {{}, std::string("0000 \0", 6)},
        {{2, 1, 5, "LVL0001"}, std::string("2150 LVL0001\0", 13)},
        {{12, 10, 255, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}}, std::string("9990 ABCDEFG\0", 13)},
    };
    for (const auto& c : cases) {
        ScratchComd scratch;
        COMD& comd = scratch.comd();
        comd.versionRecord = c.record;
        // 179 '#' characters mark every byte the key leaves unwritten.
        std::vector<PosArgEntry> args = {text("subsystemVersion", std::string(179, '#'))};
        ASSERT_EQ(comd.GetValues(args), 0);
        EXPECT_EQ(std::string(args[0].text.data(), c.expected.size()), c.expected);
        EXPECT_EQ(args[0].text[c.expected.size()], '#');  // nothing beyond the text
    }
}

}  // namespace
