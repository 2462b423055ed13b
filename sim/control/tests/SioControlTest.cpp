// The control device's hands on the devices of the SIO links, in this process: changes reach the
// device and its link, the state comes back in the record, and requests no device could carry out are
// refused without touching any.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "contracts/SioDeviceProtocol.h"
#include "platform/base/WinError.h"
#include "sim/control/SimControl.h"
#include "sim/control/SimControlDevice.h"
#include "sim/keyboard/tests/KeyboardTestSupport.h"
#include "sim/sio/devices/SioDeviceSet.h"

namespace {

using sim::sio::SioDeviceModel;

// Four devices share port 0x11; the echo device sits alone on port 0x22.
constexpr uint8_t kPort = 0x11;
constexpr uint8_t kKeyboard = 0x10;
constexpr uint8_t kDisplay = 0x20;
constexpr uint8_t kPrinter = 0x35;
constexpr uint8_t kDrawer = 0x54;
// Places name card 1 where the set adds at card 0: card 0 is refused as invalid and card 2 answers
// not connected, so card 1 is the set's first card.
constexpr simctl::SioPlace kKeyboardPlace{1, kPort, kKeyboard, 0};
constexpr simctl::SioPlace kPrinterPlace{1, kPort, kPrinter, 0};
constexpr simctl::SioPlace kDrawerPlace{1, kPort, kDrawer, 0};

template <class Record>
std::vector<uint8_t> bytesOf(const Record& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return {p, p + sizeof record};
}

class SioControlTest : public ::testing::Test {
  protected:
    // Runs before SetUp; controlName_ already holds set_, and the devices are added before any
    // request reaches it.
    SioControlTest() {
        for (const auto& [address, model] :
             {std::pair{kKeyboard, SioDeviceModel::Keyboard}, std::pair{kDisplay, SioDeviceModel::Display},
              std::pair{kPrinter, SioDeviceModel::Printer}, std::pair{kDrawer, SioDeviceModel::Drawer}})
            set_->add(0, kPort, address, model);
        // Address 0x30 is the only device on port 0x22, so a keyboard address on that port finds
        // nothing.
        set_->add(0, 0x22, 0x30, SioDeviceModel::Echo);
        // Counts calls of the set's service hook; the first test shows one call for each change
        // that changed something.
        set_->setService(0, [this] { ++serviced_; });
    }
    void SetUp() override {
        ASSERT_EQ(controlName_.result(), 0u);
        control_ = kbdtest::openDevice(simctl::kControlDevice);
        ASSERT_NE(control_, plat::kNullHandle);
    }
    void TearDown() override { plat::closeHandle(control_); }

    // file lets a test aim at a second control device; the default is control_.
    uint32_t request(uint32_t code, const std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                     plat::Handle file = plat::kNullHandle) {
        return kbdtest::controlRequest(file == plat::kNullHandle ? control_ : file, code, in, out);
    }
    // The outcome of a change, or the error as 100 + error.
    uint32_t change(uint32_t code, const std::vector<uint8_t>& in) {
        static_assert(sizeof(simctl::SioResult) == sizeof(uint32_t));
        return kbdtest::controlOutcome(control_, code, in);
    }
    simctl::SioDeviceState query(simctl::SioPlace place, uint16_t printed,
                                 std::vector<uint8_t>* tail = nullptr) {
        // Room for the state record plus up to printed bytes of print output.
        std::vector<uint8_t> out(sizeof(simctl::SioDeviceState) + printed);
        simctl::SioDeviceState state{};
        EXPECT_EQ(request(simctl::kQuerySioDevice, bytesOf(simctl::SioQuery{place, printed, 0}), out), 0u);
        // A refused request leaves out empty, and a zero state comes back after the EXPECT above
        // has failed.
        if (out.size() < sizeof state) return state;
        std::memcpy(&state, out.data(), sizeof state);
        // The reply is trimmed to what was returned: the state plus printedLength bytes, e.g. 2
        // when 2 are asked of a printer that printed 3.
        EXPECT_EQ(out.size(), sizeof state + state.printedLength);
        // The tail holds the last bytes printed: asking 2 of "abc" gives "bc".
        if (tail) tail->assign(out.begin() + sizeof state, out.end());
        return state;
    }

    // A SioOutcome as the uint32_t that change() returns.
    static constexpr uint32_t outcome(simctl::SioOutcome o) { return static_cast<uint32_t>(o); }

    std::shared_ptr<sim::sio::SioDeviceSet> set_ = std::make_shared<sim::sio::SioDeviceSet>();
    int serviced_ = 0;
    plat::ScopedDeviceBackend controlName_{simctl::kControlDevice,
                                           std::make_shared<sim::SimControlDevice>(nullptr, nullptr, set_)};
    plat::Handle control_ = plat::kNullHandle;
};

TEST_F(SioControlTest, HandsReachTheDevicesAndTheirStateComesBack) {
    using simctl::SioOutcome;
    // Before the keyboard is identified, a key is Kept rather than sent.
    EXPECT_EQ(change(simctl::kPressSioKey, bytesOf(simctl::SioKey{kKeyboardPlace, 7, 1, {}})),
              outcome(SioOutcome::Kept));
    // The system's identify, as the keyboard receives it from its link.
    set_->keyboard(0, kPort, kKeyboard)->received(std::vector<uint8_t>{siodev::kIdentify});
    // Once identified, a key goes out as Sent and waits as one message on the link.
    EXPECT_EQ(change(simctl::kPressSioKey, bytesOf(simctl::SioKey{kKeyboardPlace, 8, 0, {}})),
              outcome(SioOutcome::Sent));
    EXPECT_EQ(set_->link(0, kPort, kKeyboard)->queuedMessages(), 1u) << "the key went to the link";

    // Three bytes printed, counted in bytesPrinted and returned as the print tail.
    set_->printer(0, kPort, kPrinter)->received(std::vector<uint8_t>{siodev::kPrintData, 'a', 'b', 'c'});
    EXPECT_EQ(change(simctl::kSetSioPrinterFlags, bytesOf(simctl::SioPrinterFlags{kPrinterPlace, 3, {}})),
              outcome(SioOutcome::Kept));
    // The printer refuses as many download commands as it is told.
    EXPECT_EQ(change(simctl::kFailSioPrinterUnits, bytesOf(simctl::SioPrinterFailures{kPrinterPlace, 1})),
              outcome(SioOutcome::Sent));
    // The next download command gets the printer's fault message as its answer, and faults counts
    // it.
    EXPECT_EQ(
        set_->printer(0, kPort, kPrinter)->received(std::vector<uint8_t>{siodev::kDownloadData, 1, 0x1B}),
        (std::vector<std::vector<uint8_t>>{{siodev::kPrinterFault, 0x00, 0x01}}));
    EXPECT_EQ(set_->printer(0, kPort, kPrinter)->state().faults, 1u);
    // Opens the drawer as the system would, so the hand has something to close.
    set_->drawer(0, kPort, kDrawer)->received(std::vector<uint8_t>{siodev::kOpenDrawer});
    EXPECT_EQ(change(simctl::kCloseSioDrawer, bytesOf(kDrawerPlace)), outcome(SioOutcome::Kept));
    // The drawer is already closed, so the second close is Unchanged.
    EXPECT_EQ(change(simctl::kCloseSioDrawer, bytesOf(kDrawerPlace)), outcome(SioOutcome::Unchanged));
    // Five changes: two keys, the flags, the failures and the first close; the unchanged close
    // calls the hook no more.
    EXPECT_EQ(serviced_, 5) << "after each change, not after the one that changed nothing";
    set_->display(0, kPort, kDisplay)->received(std::vector<uint8_t>{siodev::kShowText, 'h', 'i'});

    const simctl::SioDeviceState keyboard = query(kKeyboardPlace, 0);
    EXPECT_EQ(keyboard.model, static_cast<uint8_t>(simctl::SioModel::Keyboard));
    EXPECT_EQ(keyboard.identified, 1);
    EXPECT_EQ(keyboard.connected, 1);
    EXPECT_EQ(keyboard.identifies, 1u);
    // Both presses count, kept and sent alike, and none waits any longer.
    EXPECT_EQ(keyboard.keysPressed, 2u);
    EXPECT_EQ(keyboard.keysWaiting, 0u);

    std::vector<uint8_t> tail;
    // Asking 2 of the 3 printed bytes returns the last two.
    const simctl::SioDeviceState printer = query(kPrinterPlace, 2, &tail);
    EXPECT_EQ(printer.model, static_cast<uint8_t>(simctl::SioModel::Printer));
    EXPECT_EQ(printer.printerFlags, 3);
    EXPECT_EQ(printer.bytesPrinted, 3u);
    EXPECT_EQ(tail, (std::vector<uint8_t>{'b', 'c'}));
    // Asking the most a query allows still returns only the 3 there are.
    EXPECT_EQ(query(kPrinterPlace, simctl::kMaxSioPrinted).printedLength, 3u) << "all there is";

    const simctl::SioDeviceState drawer = query(kDrawerPlace, 0);
    EXPECT_EQ(drawer.drawerOpen, 0);
    EXPECT_EQ(drawer.drawerOpens, 1u);
    // Asking 16 printed bytes of a display returns none, so the reply ends at the state record.
    const simctl::SioDeviceState display = query({1, kPort, kDisplay, 0}, 16);
    EXPECT_EQ(std::string(display.text, display.text + display.textLength), "hi");
    EXPECT_EQ(display.printedLength, 0u) << "only a printer prints";
    // The echo device never received an identify, so it is not identified.
    const simctl::SioDeviceState echo = query({1, 0x22, 0x30, 0}, 0);
    EXPECT_EQ(echo.model, static_cast<uint8_t>(simctl::SioModel::Echo));
    EXPECT_EQ(echo.identified, 0);
}

// The power and the cable: each step changes the link as a hand would, or reports it unchanged.
TEST_F(SioControlTest, PowerCyclesUnplugsAndReplugs) {
    using simctl::SioOutcome;
    using simctl::SioPowerAction;
    // Identified first, so the last query can show that the power steps undid it.
    set_->keyboard(0, kPort, kKeyboard)->received(std::vector<uint8_t>{siodev::kIdentify});
    // Each step after the first repeats or reverses the one before: a repeat reports Unchanged and
    // leaves plugged and the count as they were; a replug adds a power cycle, an unplug does not.
    const struct {
        SioPowerAction action;
        SioOutcome outcome;
        bool plugged;
        uint64_t powerCycles;  // of the link, power cycles and replugs
    } steps[] = {
        {SioPowerAction::Cycle, SioOutcome::Sent, true, 1},
        {SioPowerAction::Unplug, SioOutcome::Sent, false, 1},
        {SioPowerAction::Unplug, SioOutcome::Unchanged, false, 1},
        {SioPowerAction::Replug, SioOutcome::Sent, true, 2},
        {SioPowerAction::Replug, SioOutcome::Unchanged, true, 2},
    };
    for (const auto& step : steps) {
        const auto action = static_cast<uint8_t>(step.action);
        EXPECT_EQ(change(simctl::kSetSioPower, bytesOf(simctl::SioPower{kKeyboardPlace, action, {}})),
                  outcome(step.outcome))
            << int{action};
        // plugged and the counters belong to the link, not to the keyboard, so they are read from
        // it.
        const auto link = set_->link(0, kPort, kKeyboard);
        EXPECT_EQ(link->plugged(), step.plugged) << int{action};
        EXPECT_EQ(link->counters().powerCycles, step.powerCycles) << int{action};
    }
    EXPECT_EQ(query(kKeyboardPlace, 0).identified, 0) << "the power went: who it is must be asked again";
}

TEST_F(SioControlTest, RequestsNoDeviceCouldCarryOutAreRefused) {
    struct Case {
        const char* what;
        uint32_t code;
        std::vector<uint8_t> in;
        size_t outSize;
        uint32_t error;
    };
    using simctl::SioKey;
    using simctl::SioPower;
    using simctl::SioPrinterFailures;
    using simctl::SioPrinterFlags;
    using simctl::SioQuery;
    using simctl::SioScript;
    // A malformed record or an out-of-range value is invalid, a place with nothing behind it is
    // not connected, and a device of the wrong model is not supported.
    constexpr size_t kResult = sizeof(simctl::SioResult);
    constexpr size_t kState = sizeof(simctl::SioDeviceState);
    constexpr uint32_t kInvalid = plat::ERROR_INVALID_PARAMETER;
    constexpr uint32_t kNone = plat::ERROR_DEVICE_NOT_CONNECTED;
    constexpr uint32_t kWrongModel = plat::ERROR_NOT_SUPPORTED;
    // A key record one byte short.
    std::vector<uint8_t> shortKey = bytesOf(SioKey{kKeyboardPlace, 1, 0, {}});
    shortKey.pop_back();
    // Most cases change one field of a request that passes elsewhere: printer flags 3 pass above
    // while 4 fails here, and address 0x11 on port 0x11 has no device behind it.
    const Case cases[] = {
        {"short key record", simctl::kPressSioKey, shortKey, kResult, kInvalid},
        {"key's reserved bytes", simctl::kPressSioKey, bytesOf(SioKey{kKeyboardPlace, 1, 0, {0, 1}}), kResult,
         kInvalid},
        {"place's reserved byte", simctl::kPressSioKey, bytesOf(SioKey{{1, kPort, kKeyboard, 1}, 1, 0, {}}),
         kResult, kInvalid},
        {"card 0", simctl::kPressSioKey, bytesOf(SioKey{{0, kPort, kKeyboard, 0}, 1, 0, {}}), kResult,
         kInvalid},
        {"key 0", simctl::kPressSioKey, bytesOf(SioKey{kKeyboardPlace, 0, 0, {}}), kResult, kInvalid},
        {"shift 4", simctl::kPressSioKey, bytesOf(SioKey{kKeyboardPlace, 1, 4, {}}), kResult, kInvalid},
        {"no room for the result", simctl::kPressSioKey, bytesOf(SioKey{kKeyboardPlace, 1, 0, {}}),
         kResult - 1, kInvalid},
        {"no card 2", simctl::kPressSioKey, bytesOf(SioKey{{2, kPort, kKeyboard, 0}, 1, 0, {}}), kResult,
         kNone},
        {"nothing on the other port", simctl::kPressSioKey,
         bytesOf(SioKey{{1, 0x22, kKeyboard, 0}, 1, 0, {}}), kResult, kNone},
        {"key on the printer", simctl::kPressSioKey, bytesOf(SioKey{kPrinterPlace, 1, 0, {}}), kResult,
         kWrongModel},
        {"short place", simctl::kCloseSioDrawer, {1, kPort, kDrawer}, kResult, kInvalid},
        {"closing the keyboard", simctl::kCloseSioDrawer, bytesOf(kKeyboardPlace), kResult, kWrongModel},
        {"a flag the printer lacks", simctl::kSetSioPrinterFlags,
         bytesOf(SioPrinterFlags{kPrinterPlace, 4, {}}), kResult, kInvalid},
        {"flags' reserved bytes", simctl::kSetSioPrinterFlags,
         bytesOf(SioPrinterFlags{kPrinterPlace, 1, {0, 0, 1}}), kResult, kInvalid},
        {"flags of the drawer", simctl::kSetSioPrinterFlags, bytesOf(SioPrinterFlags{kDrawerPlace, 1, {}}),
         kResult, kWrongModel},
        {"failures of the drawer", simctl::kFailSioPrinterUnits, bytesOf(SioPrinterFailures{kDrawerPlace, 1}),
         kResult, kWrongModel},
        {"failures' reserved byte", simctl::kFailSioPrinterUnits,
         bytesOf(SioPrinterFailures{{1, kPort, kPrinter, 1}, 1}), kResult, kInvalid},
        {"more printed than a query returns", simctl::kQuerySioDevice,
         bytesOf(SioQuery{kPrinterPlace, simctl::kMaxSioPrinted + 1, 0}), kState + simctl::kMaxSioPrinted + 1,
         kInvalid},
        {"no room for the bytes asked", simctl::kQuerySioDevice, bytesOf(SioQuery{kPrinterPlace, 8, 0}),
         kState + 7, kInvalid},
        {"short query", simctl::kQuerySioDevice, {1, kPort, kPrinter, 0, 0, 0, 0}, kState, kInvalid},
        {"query of an empty address", simctl::kQuerySioDevice, bytesOf(SioQuery{{1, kPort, 0x11, 0}, 0, 0}),
         kState, kNone},
        {"a script flag unknown", simctl::kSetSioScript,
         bytesOf(SioScript{kKeyboardPlace, 4, {}, 0, 0, 0, 0, 0, 1}), kResult, kInvalid},
        {"a script that never resends", simctl::kSetSioScript,
         bytesOf(SioScript{kKeyboardPlace, 0, {}, 0, 0, 0, 0, 0, 0}), kResult, kInvalid},
        {"a script for an empty address", simctl::kSetSioScript,
         bytesOf(SioScript{{1, kPort, 0x11, 0}, 0, {}, 0, 0, 1, 0, 0, 1}), kResult, kNone},
        {"a power action unknown", simctl::kSetSioPower, bytesOf(SioPower{kKeyboardPlace, 4, {}}), kResult,
         kInvalid},
        {"power's reserved bytes", simctl::kSetSioPower, bytesOf(SioPower{kKeyboardPlace, 2, {1, 0, 0}}),
         kResult, kInvalid},
        {"unplugging an empty address", simctl::kSetSioPower, bytesOf(SioPower{{1, kPort, 0x11, 0}, 2, {}}),
         kResult, kNone},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.outSize);
        EXPECT_EQ(request(c.code, c.in, out), c.error) << c.what;
        // A refusal returns no output at all, not even part of a result.
        EXPECT_TRUE(out.empty()) << c.what;
    }
    // pressed 0 and flags 0 show that no refused request reached a device, and serviced_ 0 that
    // none called the hook.
    EXPECT_EQ(set_->keyboard(0, kPort, kKeyboard)->state().pressed, 0u) << "nothing reached a device";
    EXPECT_EQ(set_->printer(0, kPort, kPrinter)->state().flags, 0);
    EXPECT_EQ(serviced_, 0);

    // A terminal without SIO devices.
    plat::ScopedDeviceBackend bare{"KIVSIMCTLBARE",
                                   std::make_shared<sim::SimControlDevice>(nullptr, nullptr)};
    ASSERT_EQ(bare.result(), 0u);
    const plat::Handle file = kbdtest::openDevice("KIVSIMCTLBARE");
    std::vector<uint8_t> out(kResult);
    // Goes through request, not change, so the error comes back as it is rather than as 100 plus
    // it.
    EXPECT_EQ(request(simctl::kCloseSioDrawer, bytesOf(kDrawerPlace), out, file), kNone);
    plat::closeHandle(file);
}

}  // namespace
