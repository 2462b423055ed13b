// The SIO adapter manager, one service pass at a time over window images that a scripted communication
// driver hands out: the way from reset through configuration to polling and back through the stop with
// the bytes written, the choice of the command group, the poll list, frames and messages delivered to
// the PDEVs of a real slot, the card-supplied lengths, the frame queue and the card's ports and NVRAM.
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel/CalculateCRC.h"
#include "core/objects/COMD.h"
#include "core/sio/SIOAM.h"
#include "core/slots/AddressTable.h"
#include "core/slots/SLOT.h"
#include "core/tests/DeviceFakes.h"
#include "core/tests/EventRecorder.h"
#include "core/tests/SioamTestSupport.h"
#include "platform/testsupport/ManualClock.h"

namespace {

using siotest::Card;
using siotest::FakePdev;
using siotest::kSuccess;
using siotest::Nvram;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kSlot = 2;
class SioamTest : public ::testing::Test {
  protected:
    SioamTest() {
        auto made = std::make_unique<SLOT>(static_cast<short>(card.adapterId), kSlot, "SioSlot");
        slot = made.get();
        scratch.comd().slots[kSlot] = std::move(made);
        EXPECT_EQ(slot->slotMutex.Open(), 0);
    }

    ~SioamTest() override {
        slot->DeleteAllPdevs();
        slot->DeleteAdapter();
    }

    // The manager of the slot, with the card's ports.
    SIOAM& MakeManager(int ports = 2) {
        card.ports = static_cast<uint32_t>(ports);
        slot->adapter = std::make_unique<SIOAM>(kSlot, static_cast<short>(card.adapterId), "SIOAM");
        am = static_cast<SIOAM*>(slot->adapter.get());
        am->portCount = ports;
        am->portList[0] = 0x11;
        if (ports > 1) am->portList[1] = 0x22;
        return *am;
    }

    // A manager past its start, polling.
    SIOAM& Running(int ports = 2) {
        SIOAM& manager = MakeManager(ports);
        manager.started = 1;
        manager.runState = SIOAM::kStateRunning;
        return manager;
    }

    FakePdev& Link(DeviceID id, bool sniffer = false) {
        auto pdev = std::make_unique<FakePdev>(id, sniffer);
        EXPECT_EQ(pdev->Init(), 0);
        EXPECT_EQ(slot->AddPdev(pdev.get()), 0);
        EXPECT_EQ(pdev->Open(nullptr), 0);
        return *pdev.release();
    }

    // One pass over an image with these status bits; the image it wrote, if any.
    std::optional<std::array<uint8_t, 2048>> Pass(uint8_t status = 0) {
        card.window[12] = status;
        const size_t before = card.written.size();
        am->Run(kSlot, 1);
        if (card.written.size() == before) return std::nullopt;
        return card.written.back();
    }

    void PutFrame(Bytes frame) { std::copy(frame.begin(), frame.end(), card.window.begin() + 303); }
    void PutMessages(uint16_t length, Bytes entries) {
        std::memcpy(card.window.data() + 271, &length, 2);
        std::copy(entries.begin(), entries.end(), card.window.begin() + 273);
    }

    plat::ScopedManualClock clock;
    devtest::ScratchComd scratch;
    siotest::ScriptedSioDrivers drivers{kSlot};
    Card& card = drivers.card;
    Nvram& nvram = drivers.nvram;
    SLOT* slot = nullptr;
    SIOAM* am = nullptr;
    EventRecorder events;
};

std::vector<uint32_t> ids(EventRecorder& recorder) {
    std::vector<uint32_t> out;
    for (const auto& e : recorder.events()) out.push_back(e.eventId);
    return out;
}

Bytes bytesAt(const std::array<uint8_t, 2048>& image, size_t offset, size_t length) {
    return Bytes(image.begin() + static_cast<long>(offset),
                 image.begin() + static_cast<long>(offset + length));
}

const Bytes kConfigA = {0x04, 0x00, 0x11, 0x60, 0x00, 0x7A, 0x03, 0x00, 0x40};
const Bytes kConfigB = {0x04, 0x00, 0x22, 0x60, 0x00, 0x7A, 0x03, 0x00, 0x40};

// ---- start and stop ----

TEST_F(SioamTest, ResetSelfTestConfigurationRunningAndStopWriteTheseBytes) {
    MakeManager(2);
    EXPECT_EQ(card.functions, (std::vector<int>{15, 1}));  // channel open, then the first buffer request
    FakePdev& device = Link({kSlot, 0x22, 0x35});
    FakePdev& sniffer = Link({kSlot, 0x11, 0x20}, true);
    sniffer.rate = 32;
    // The sniffer's first output pass moves it to the address it probes.
    sniffer.onOutput = [this, &sniffer] {
        if (sniffer.outputs.size() == 1) am->pdevListChanged = 1;
    };
    EXPECT_EQ(am->docked, 1);

    EXPECT_EQ(am->Run(kSlot, 1), 1);  // the reset, nothing exchanged
    EXPECT_EQ(card.functions.back(), 6);
    EXPECT_TRUE(card.written.empty());
    EXPECT_EQ(am->configurationMark, 1);

    card.window[305] = 0x17;  // the EC level, read with status 0x02
    struct Step {
        uint8_t status;
        int state;
        uint8_t command;              // byte 0 written
        std::optional<uint8_t> mode;  // byte 1 when the group carries it
        Bytes frames;                 // bytes 303 on when frames go
    };
    const Step steps[] = {
        {0x00, 1, 0x80, {}, {}},        // the reset command
        {0x80, 2, 0x02, {}, {}},        // tests complete: ask for the EC level
        {0x02, 3, 0x20, 0x48, {}},      // EC level: configure, port 0x11 first
        {0x00, 3, 0x10, {}, kConfigA},  //
        {0x00, 4, 0x20, 0x48, {}},      // then port 0x22
        {0x00, 5, 0x10, {}, kConfigB},  // the last configuration frame starts the polling
        {0x00, 5, 0x68, 0xA4, {}},      // the sniffer moved: mode, poll list and parameters
        {0x00, 5, 0x00, {}, {}},        // nothing left to send
    };
    int pass = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE("pass " + std::to_string(++pass));
        const auto written = Pass(step.status);
        ASSERT_TRUE(written);
        EXPECT_EQ(am->runState, step.state);
        EXPECT_EQ((*written)[0], step.command);
        EXPECT_EQ((*written)[12], 0) << "handled status bits are cleared";
        if (step.mode) {
            EXPECT_EQ((*written)[1], *step.mode);
        }
        if (!step.frames.empty()) {
            EXPECT_EQ(bytesAt(*written, 5, 3), (Bytes{1, 0x2F, 0x01}));
            EXPECT_EQ(bytesAt(*written, 303, step.frames.size()), step.frames);
        } else {
            EXPECT_EQ((*written)[5], 0);
        }
        if (step.command == 0x68) {
            EXPECT_EQ(bytesAt(*written, 2, 3), (Bytes{235, 250, 32}));
            EXPECT_EQ(bytesAt(*written, 15, 14),
                      (Bytes{0x11, 0, 0x22, 0, 0x22, 0x35, 0x11, 0x20, 0x11, 0, 0x11, 0, 0x11, 0}));
            EXPECT_EQ(bytesAt(*written, 29, 8), (Bytes{0x22, 0, 0x22, 0, 0x22, 0, 0, 0}));
        }
    }
    EXPECT_EQ(am->ecLevel, 0x17);
    EXPECT_EQ(device.outputs.size(), 2u);  // the link timers run in every pass of the polling
    EXPECT_EQ(device.outputs.back(), static_cast<long>(clock->monotonicMs()));

    // The stop: answers the devices for a second at most, then configures the card again and stops.
    am->StopRunning();
    EXPECT_EQ(am->runState, SIOAM::kStateStopping);
    EXPECT_EQ(card.functions.back(), 1);
    ASSERT_TRUE(Pass());
    EXPECT_EQ(am->runState, SIOAM::kStateStopping);
    EXPECT_EQ(card.functions.back(), 1) << "every pass of the stop asks for the buffer";
    clock->advance(1001);
    ASSERT_TRUE(Pass());
    EXPECT_EQ(am->runState, SIOAM::kStateStopConfigure);
    const std::pair<int, uint8_t> stop[] = {{7, 0x20}, {7, 0x10}, {8, 0x20}, {9, 0x10}};
    for (const auto& [state, command] : stop) {
        const auto written = Pass(0x80);  // a card that resets itself meanwhile does not start again
        ASSERT_TRUE(written);
        EXPECT_EQ(am->runState, state);
        EXPECT_EQ((*written)[0], command);
        // The configuring mode over the polling one.
        if (command == 0x20) {
            EXPECT_EQ((*written)[1], 0x68);
        }
    }
    const size_t requests = card.functions.size();
    EXPECT_EQ(am->Run(kSlot, 1), 9);
    EXPECT_EQ(card.functions.size(), requests) << "a stopped manager asks the driver nothing";
    EXPECT_TRUE(events.events().empty());
}

TEST_F(SioamTest, StartVariants) {
    struct Case {
        const char* what;
        int ports;
        uint32_t resetStatus;
        int64_t wait;  // clock step before the second pass
        int stateAfterFirst, stateAfterSecond;
        std::vector<uint32_t> events;
    };
    const Case cases[] = {
        // One port: one configuration frame, state 4 from the first pass of state 3.
        {"reset failed, one port", 1, 0xC1FE, 0, 3, 4, {801}},
        {"reset failed, two ports", 2, 0xC1FE, 0, 3, 3, {801}},
        {"no self-test answer within 10 s", 1, kSuccess, 10'001, 1, 3, {}},
        {"self-test answer still awaited", 1, kSuccess, 10'000, 1, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EventRecorder recorder;
        card.resetStatus = c.resetStatus;
        MakeManager(c.ports);
        EXPECT_EQ(am->Run(kSlot, 1), c.stateAfterFirst);
        clock->advance(static_cast<uint64_t>(c.wait));
        EXPECT_EQ(am->Run(kSlot, 1), c.stateAfterSecond);
        EXPECT_EQ(ids(recorder), c.events);
        slot->DeleteAdapter();
    }
}

TEST_F(SioamTest, StopRunningOutsideThePollingStopsAtOnce) {
    MakeManager();
    am->started = 1;
    am->runState = SIOAM::kStateConfigure;
    am->StopRunning();
    EXPECT_EQ(am->runState, SIOAM::kStateStopped);
    EXPECT_EQ(am->running.load(), 0);
    EXPECT_EQ(am->Run(kSlot, 1), 9);
}

// The drivers gone under the manager (their host ended): the first request that finds them gone is the
// slot's one event, later ones fail quietly, and a stop has no card left to configure, so it is over at
// once instead of waiting for images that never come.
TEST_F(SioamTest, DriversThatHaveGoneAreOneEventAndTheStopEndsAtOnce) {
    struct Case {
        const char* what;
        bool stopFirst;  // the stop began while the drivers were still there
        int passesBeforeStop;
        uint32_t event;
    };
    const Case cases[] = {
        {"found by the service passes", false, 20, 811},
        {"found by the stop", false, 0, 809},
        {"gone during the stop", true, 20, 811},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drivers.Plug();
        Running();
        EventRecorder recorder;
        if (c.stopFirst) am->StopRunning();
        drivers.Unplug();
        for (int pass = 0; pass < c.passesBeforeStop; ++pass) am->Run(kSlot, pass % 2);
        if (!c.stopFirst) am->StopRunning();
        EXPECT_EQ(am->Run(kSlot, 1), SIOAM::kStateStopped);
        EXPECT_EQ(ids(recorder), std::vector<uint32_t>{c.event});
        slot->DeleteAdapter();
        EXPECT_EQ(ids(recorder), std::vector<uint32_t>{c.event}) << "the channels' close";
    }
}

// ---- command groups ----

TEST_F(SioamTest, OneCommandGroupPerWrite) {
    struct Case {
        uint8_t pending;
        uint8_t sent;
        uint8_t left;
    };
    const Case cases[] = {
        {0x10 | 0x20, 0x20, 0x10},         // the mode goes before the frames
        {0x10 | 0x08 | 0x02, 0x10, 0x0A},  // frames before the poll list
        {0x08 | 0x40 | 0x02 | 0x80, 0x48, 0x82},
        {0x02 | 0x80, 0x02, 0x80},
        {0x80, 0x80, 0x00},
        {0x01 | 0x04, 0x00, 0x05},  // bits the manager never sends
    };
    Running();
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pending));
        am->pendingCommands = c.pending;
        am->pendingMode = 0x48;
        const auto written = Pass();
        ASSERT_TRUE(written);
        EXPECT_EQ((*written)[0], c.sent);
        EXPECT_EQ(am->pendingCommands, c.left);
    }

    // Polling mode without a list of its own: the ports' rest addresses go with it.
    am->pendingCommands = 0x20;
    am->pendingMode = 0xA4;
    const auto written = Pass();
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)[0], 0x28);
    EXPECT_EQ(bytesAt(*written, 15, 10), (Bytes{0x11, 0, 0x11, 0, 0x22, 0, 0x22, 0, 0, 0}));
}

TEST_F(SioamTest, BufferRequestsFollowWhatIsLeftToSend) {
    Running();
    const int before = am->bufferRequests;
    am->pendingCommands = 0x20 | 0x10;
    Pass();
    EXPECT_EQ(am->bufferRequests, before + 1) << "frames still pending";
    Pass();
    EXPECT_EQ(am->bufferRequests, before + 1) << "nothing pending while polling";

    // Outside the polling, more than eight passes without an image ask for one.
    am->runState = SIOAM::kStateConfigurationQueued;
    card.readStatus = 0xC1FC;
    for (int i = 0; i < 8; ++i) Pass();
    EXPECT_EQ(am->bufferRequests, before + 1);
    EXPECT_EQ(am->idlePasses, 8);
    Pass();
    EXPECT_EQ(am->bufferRequests, before + 2);
    EXPECT_EQ(am->idlePasses, 0);
    EXPECT_EQ(am->readsNotReady, 9);
    EXPECT_TRUE(events.events().empty()) << "a card not ready is no failure";
}

// A slot of its own: a slot's trace, once off, stays off in the process.
TEST(SioamTrace, TheBufferRequestRecordIsItsHeaderAlone) {
    constexpr int kTracedSlot = 6;
    devtest::ScratchComd scratch;
    const auto log = scratch.home() / "log";
    std::filesystem::create_directories(log);
    std::ofstream(log / "slot6.trc").flush();
    SIOAM manager(kTracedSlot, 0x0200, "SIOAM");
    manager.RequestBuffer();  // no driver here: the record is written before the request is made

    std::ifstream in(log / "slot6.log", std::ios::binary);
    const std::string record{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(record.size(), 16u) << "length, id and time, no data";
    uint32_t length = 1, id = 0;
    std::memcpy(&length, record.data(), 4);
    std::memcpy(&id, record.data() + 4, 4);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(id, 100u);
}

// ---- poll list ----

TEST_F(SioamTest, PollListRebuild) {
    struct Case {
        const char* what;
        int ports;
        std::vector<uint8_t> addresses;  // on port 0x11, linked in this order
        bool undocked;
        std::optional<DeviceID> sniffer;
        Bytes list;  // the pairs after the first ones, in the slot's order
        std::vector<uint32_t> events;
        uint8_t rate;
    };
    std::vector<uint8_t> thirty, fortySeven;
    Bytes thirtyPairs, fortySixPairs;
    for (uint8_t a = 1; a <= 47; ++a) {
        if (a <= 30) thirty.push_back(a);
        fortySeven.push_back(a);
    }
    // The slot lists the last linked first.
    for (uint8_t a = 30; a >= 1; --a) thirtyPairs.insert(thirtyPairs.end(), {0x11, a});
    for (uint8_t a = 47; a >= 2; --a) fortySixPairs.insert(fortySixPairs.end(), {0x11, a});
    Bytes withFillers = thirtyPairs;
    for (int i = 0; i < 4; ++i) withFillers.insert(withFillers.end(), {0x22, 0});

    const Case cases[] = {
        {"30 devices on port 0x11 of a two-port card", 2, thirty, false, {}, withFillers, {}, 32},
        {"47 devices on a one-port card", 1, fortySeven, false, {}, fortySixPairs, {808}, 32},
        {"0x54 does not count toward the five",
         1,
         {0x54, 0x20},
         false,
         DeviceID{kSlot, 0x11, 0},
         {0x11, 0x20, 0x11, 0x54, 0x11, 0, 0x11, 0, 0x11, 0},
         {},
         96},
        {"undocked: 0x42, 0x49 and the sniffer",
         1,
         {0x42, 0x20, 0x49},
         true,
         DeviceID{kSlot, 0x11, 0x30},
         {0x11, 0x49, 0x11, 0x42, 0x11, 0x30, 0x11, 0},
         {},
         96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Running(c.ports);
        FakePdev* sniffer = c.sniffer ? &Link(*c.sniffer, true) : nullptr;
        for (uint8_t a : c.addresses) Link({kSlot, 0x11, a});
        Link({kSlot, 0, 0x40});  // port 0 and
        if (c.undocked) {
            am->SetUndocked();
            am->AddUndockedAddress(0x42);
            am->AddUndockedAddress(0x49);
        }
        EventRecorder recorder;
        am->pdevListChanged = 1;
        const auto written = Pass();
        ASSERT_TRUE(written);
        EXPECT_EQ(am->pdevListChanged.load(), 0);
        EXPECT_EQ((*written)[0], 0x68);
        Bytes expected = c.ports == 2 ? Bytes{0x11, 0, 0x22, 0} : Bytes{0x11, 0};
        expected.insert(expected.end(), c.list.begin(), c.list.end());
        expected.resize(96);
        EXPECT_EQ(bytesAt(*written, 15, 96), expected);
        EXPECT_EQ((*written)[4], c.rate);
        if (sniffer) {
            EXPECT_EQ(sniffer->rateQuestions, 1) << "asked wherever it rests";
        }
        EXPECT_EQ(ids(recorder), std::vector<uint32_t>(c.events.size() ? 1 : 0, 808));
        slot->DeleteAllPdevs();
        slot->DeleteAdapter();
    }
}

// ---- frames and messages ----

TEST_F(SioamTest, FramesAndMessagesReachThePdevAtTheirPortAndAddress) {
    Running();
    FakePdev& a = Link({kSlot, 0x11, 0x35});
    FakePdev& b = Link({kSlot, 0x22, 0x35});
    const Bytes frame = {0x05, 0x00, 0x22, 0x35, 0x02, 0xAB, 0xC1, 0xC2};  // I-frame, one data byte

    PutFrame(frame);
    auto written = Pass(0x10);
    ASSERT_TRUE(written);
    EXPECT_EQ(b.inputs, std::vector<Bytes>{frame});
    EXPECT_TRUE(a.inputs.empty());
    EXPECT_EQ(bytesAt(*written, 303, 8), Bytes(8, 0)) << "the frame is not written back";
    EXPECT_TRUE(b.outputs.empty()) << "no link timers in a pass that delivered a frame";

    written = Pass(0);
    EXPECT_EQ(b.outputs.size(), 1u);
    EXPECT_EQ(a.outputs.size(), 1u);

    // Messages: lost and error to their PDEV, an error for nobody 802, an unknown type 803, 0x80
    // ignored; the frame of the same image is dropped and the link timers run.
    PutFrame(frame);
    PutMessages(17, {3, 0x13, 0x11, 0x35, 3, 0x20, 0x22, 0x35, 3, 0x20, 0x11, 0x77, 1, 0x55, 2, 0x80, 9});
    EventRecorder recorder;
    Pass(0x18);
    EXPECT_EQ(a.errors, std::vector<Bytes>{{0x13}});
    EXPECT_EQ(b.errors, std::vector<Bytes>{{0x20}});
    EXPECT_EQ(b.inputs.size(), 1u);
    EXPECT_EQ(b.outputs.size(), 2u);
    const auto logged = recorder.events();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].eventId, 802u);
    EXPECT_EQ(logged[0].major, 811u);
    EXPECT_EQ(logged[0].minor, 0x20u << 16 | 0x11u << 8 | 3u);
    EXPECT_EQ(logged[1].eventId, 803u);
    EXPECT_EQ(logged[1].minor, 0x55u << 16 | 1u);

    // A frame for an address without PDEV.
    PutMessages(0, {});
    PutFrame({0x04, 0x00, 0x11, 0x36, 0x01, 0xC1, 0xC2});
    EventRecorder nobody;
    Pass(0x10);
    EXPECT_EQ(ids(nobody), std::vector<uint32_t>{804});
    EXPECT_EQ(b.outputs.size(), 3u) << "nothing was delivered: the timers run";
}

TEST_F(SioamTest, CardSuppliedLengthsAreBounded) {
    struct FrameCase {
        uint16_t length;
        bool delivered;
    };
    const FrameCase frames[] = {{3, false}, {4, true}, {1739, true}, {1740, false}, {0xFFFF, false}};
    Running();
    FakePdev& pdev = Link({kSlot, 0x11, 0x20});
    for (const auto& c : frames) {
        SCOPED_TRACE(c.length);
        card.window.fill(0);
        PutFrame({static_cast<uint8_t>(c.length), static_cast<uint8_t>(c.length >> 8), 0x11, 0x20, 0x01});
        pdev.inputs.clear();
        EventRecorder recorder;
        Pass(0x10);
        EXPECT_EQ(pdev.inputs.size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            EXPECT_EQ(pdev.inputs[0].size(), c.length + 3u);
        }
        EXPECT_EQ(ids(recorder), c.delivered ? std::vector<uint32_t>{} : std::vector<uint32_t>{806});
        if (!c.delivered) {
            EXPECT_EQ(recorder.events()[0].major, 306u);
        }
    }

    struct MessageCase {
        const char* what;
        uint16_t length;
        Bytes entries;
        size_t errors;
    };
    Bytes full;  // ten lost-message entries of 3 bytes fill the 30 bytes; an eleventh lies beyond
    for (int i = 0; i < 11; ++i) full.insert(full.end(), {3, 0x13, 0x11, 0x20});
    const MessageCase messages[] = {
        {"a length beyond the area is clamped to it", 0xFFFF, full, 7},
        {"an entry that would overrun ends the walk", 7, {3, 0x13, 0x11, 0x20, 3, 0x13, 0x11, 0x20}, 1},
        {"a lost message without its device ends the walk", 30, {1, 0x13, 3, 0x13, 0x11, 0x20}, 0},
        {"an empty entry ends the walk", 30, {0, 3, 0x13, 0x11, 0x20}, 0},
    };
    for (const auto& c : messages) {
        SCOPED_TRACE(c.what);
        card.window.fill(0);
        PutMessages(c.length, c.entries);
        pdev.errors.clear();
        Pass(0x08);
        EXPECT_EQ(pdev.errors.size(), c.errors);
    }
}

TEST_F(SioamTest, WhileStoppingTheManagerAnswersTheDevicesItself) {
    Running();
    FakePdev& pdev = Link({kSlot, 0x22, 0x54});
    am->StopRunning();
    struct Case {
        uint8_t control;
        std::optional<uint8_t> answer;
    };
    const Case cases[] = {
        {0x0E, 0x01},  // I-frame N(S) 7: RR with N(R) 0
        {0xE4, 0x61},  // I-frame N(S) 2: N(R) 3
        {0x0F, 0x83},  // disconnected mode: set normal response mode
        {0x21, {}},    // receive ready
        {0x63, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.control));
        am->stopCount = 0;
        PutFrame({0x04, 0x00, 0x22, 0x54, c.control, 0xC1, 0xC2});
        const auto written = Pass(0x10);  // the answer goes out with the same write
        ASSERT_TRUE(written);
        EXPECT_EQ(am->runState, SIOAM::kStateStopping);
        if (!c.answer) {
            EXPECT_EQ((*written)[0], 0);
            continue;
        }
        Bytes entry = {
            4, 0, 0x22, AddressTable[0x54].addressWaitTime, AddressTable[0x54].byteWaitTime, 0x54, *c.answer};
        const uint16_t crc = CalculateCRC(entry.data() + 5, 2);
        entry.insert(entry.end(), {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
        EXPECT_EQ((*written)[0], 0x10);
        EXPECT_EQ(bytesAt(*written, 5, 3), (Bytes{1, 0x2F, 0x01}));
        EXPECT_EQ(bytesAt(*written, 303, 9), entry);
    }
    EXPECT_TRUE(pdev.inputs.empty());
    EXPECT_TRUE(pdev.outputs.empty());
}

// ---- the frame queue ----

TEST_F(SioamTest, SendFrameKeepsToTheQueueAndQuerySentMessageFindsEntries) {
    MakeManager();
    const Bytes big = [] {
        Bytes entry(1740, 0);
        entry[0] = static_cast<uint8_t>(1735 & 0xFF);
        entry[1] = static_cast<uint8_t>(1735 >> 8);
        entry[2] = 0x11;
        entry[5] = 0x20;
        return entry;
    }();
    const Bytes small = {4, 0, 0x22, 30, 0, 0x35, 0x01, 0xAA, 0xBB};
    ASSERT_EQ(am->SendFrame(big.data(), static_cast<int>(big.size())), 0);
    EXPECT_EQ(am->SendFrame(small.data(), 9), SIOAM::kQueueFull);
    EXPECT_EQ(am->queuedLength, 1740);
    EXPECT_EQ(am->frameCount, 1);

    am->queuedLength = 0;
    am->frameCount = 0;
    ASSERT_EQ(am->SendFrame(small.data(), 9), 0);
    ASSERT_EQ(am->SendFrame(big.data(), static_cast<int>(big.size() - 9)), 0);
    EXPECT_EQ(am->pendingCommands & 0x10, 0x10);
    EXPECT_EQ(am->QuerySentMessage({kSlot, 0x22, 0x35}), 1);
    EXPECT_EQ(am->QuerySentMessage({kSlot, 0x11, 0x20}), 1);
    EXPECT_EQ(am->QuerySentMessage({kSlot, 0x11, 0x35}), 0);
}

// ---- ports and local NVRAM ----

TEST_F(SioamTest, LocalNvramInfoAndPorts) {
    struct Case {
        const char* what;
        uint32_t adapterId, ports, slotStatus, nvramStatus, nvramType;
        int portCount;
        std::array<uint8_t, 4> portList;
        int32_t pdevClass;
        uint8_t port;
        uint32_t size;
    };
    const Case cases[] = {
        {"NVRAM at port 0", 2, 2, kSuccess, kSuccess, 0, 3, {0, 0x11, 0x22, 0xFF}, 8100, 0, 1024},
        {"NVRAM at port 0x11", 2, 2, kSuccess, kSuccess, 1, 2, {0x11, 0x22, 0xFF, 0xFF}, 8100, 0x11, 1024},
        {"adapter 5 with type 0", 5, 1, kSuccess, kSuccess, 0, 1, {0x11, 0xFF, 0xFF, 0xFF}, 8100, 0x11, 1024},
        {"adapter 8 has no local NVRAM", 8, 2, kSuccess, kSuccess, 1, 2, {0x11, 0x22, 0xFF, 0xFF}, -1, 0, 0},
        {"NVRAM information failed: the ports all the same",
         2,
         2,
         kSuccess,
         0xC1FA,
         0,
         2,
         {0x11, 0x22, 0xFF, 0xFF},
         -1,
         0,
         0},
        {"slot information failed", 2, 2, 0xC1FA, kSuccess, 0, -1, {0xFF, 0xFF, 0xFF, 0xFF}, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        card.adapterId = c.adapterId;
        card.ports = c.ports;
        card.slotInfoStatus = c.slotStatus;
        nvram.status = c.nvramStatus;
        nvram.type = c.nvramType;
        slot->adapter = std::make_unique<SIOAM>(kSlot, static_cast<short>(c.adapterId), "SIOAM");
        am = static_cast<SIOAM*>(slot->adapter.get());
        NvramInfoStruct info{};
        info.pdevClass = 1234;
        am->GetLocalNvramInfo(info);
        EXPECT_EQ(am->portCount, c.portCount);
        EXPECT_EQ(std::to_array(am->portList), c.portList);
        EXPECT_EQ(info.pdevClass, c.pdevClass);
        EXPECT_EQ(info.port, c.port);
        EXPECT_EQ(info.size, c.size);
        const bool nvramRead = c.slotStatus == kSuccess && c.nvramStatus == kSuccess;
        EXPECT_EQ(info.area2Length, nvramRead ? 300u : 0u);
        EXPECT_EQ(info.area0Length, nvramRead ? 200u : 0u);
        EXPECT_EQ(info.area0Start, nvramRead ? 100u : 0u);
    }
}

TEST_F(SioamTest, DriverFailuresGiveTheirStatusAndEvent) {
    MakeManager();
    struct Case {
        uint32_t status;
        int result;
        std::vector<uint32_t> events;
    };
    const Case cases[] = {{0xC1FA, 327, {}}, {0xC1FB, 326, {}}, {0xC1FD, 301, {814}}};
    for (const auto& c : cases) {
        card.slotInfoStatus = c.status;
        nvram.status = c.status;
        EventRecorder recorder;
        unsigned short id = 1, ports = 1;
        EXPECT_EQ(am->GetDCSInfo(id, ports), c.result);
        EXPECT_EQ(id + ports, 0);
        NvramInfoStruct info{};
        unsigned short type = 0;
        EXPECT_EQ(am->GetNVRAMInfo(info, type), c.result);
        auto expected = c.events;
        if (!expected.empty()) expected.push_back(815);
        EXPECT_EQ(ids(recorder), expected);
    }

    // A read that fails (other than not ready) logs 811 and leaves the pass without an image.
    am->started = 1;
    am->runState = SIOAM::kStateRunning;
    card.readStatus = 0xC1FA;
    EventRecorder recorder;
    EXPECT_FALSE(Pass());
    EXPECT_EQ(ids(recorder), std::vector<uint32_t>{811});

    // Slot 0 is the system board: nothing to ask.
    SIOAM planar(0, 0, "SIOAM");
    const size_t before = card.functions.size();
    unsigned short id = 1, ports = 1;
    EXPECT_EQ(planar.GetDCSInfo(id, ports), 0);
    EXPECT_EQ(id + ports, 0);
    EXPECT_EQ(card.functions.size(), before);
}

}  // namespace
