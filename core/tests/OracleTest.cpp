// The identification device: its handlers keep the identification request going through resets and
// losses, and CreateNewDevice puts the real device class in its place, hands the link over and removes
// itself, whatever step of the replacement fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/sio/Oracle.h"
#include "core/slots/SLOT.h"
#include "core/slots/SlotLock.h"
#include "core/tests/DeviceFakes.h"
#include "core/tests/EventRecorder.h"
#include "core/tests/SioLinkTestSupport.h"
#include "platform/testsupport/ManualClock.h"

namespace {

using siotest::FrameAdapter;
using siotest::I;
using siotest::Incoming;
using siotest::RR;
using siotest::Seq;

constexpr uint8_t kSlot = 4;
constexpr uint8_t kPort = 0x11;
constexpr uint8_t kAddress = 0x20;
constexpr long kRealClass = 4000;
constexpr uint8_t kRequest[] = {0x01, 0x7E};

// An identification class: it asks with kRequest and, once the device answered, names the class.
class TestOracle : public Oracle {
  public:
    explicit TestOracle(const DeviceID& id) : Oracle(id, "TSTORACL") {}
    void InSequenceMsgRcvd(const unsigned char* data, int length) override {
        answers.emplace_back(data, data + length);
        if (identifyAs != 0) CreateNewDevice(identifyAs);
    }
    using Oracle::CreateNewDevice;

    long identifyAs = 0;
    std::vector<std::vector<uint8_t>> answers;
};

// The real device class, with the failures a test asks for.
class RealDevice : public SIODEVICE {
  public:
    explicit RealDevice(const DeviceID& id) : SIODEVICE(id, "REALDEV") {}
    ~RealDevice() override {
        if (destroyed != nullptr) *destroyed = true;
    }
    using PDEV::Init;
    using PDEV::Open;
    int Init() override {
        initPort = deviceId.port;
        return initResult != 0 ? initResult : PDEV::Init();
    }
    int Open(const VDEV* vdev) override { return openResult != 0 ? openResult : PDEV::Open(vdev); }
    int Term() override {
        if (termPorts != nullptr) termPorts->push_back(deviceId.port);
        return PDEV::Term();
    }
    int Lock() override {
        const int rc = SIODEVICE::Lock();
        if (rc == 0) ++lockDepth;
        return rc;
    }
    int Unlock() override {
        --lockDepth;
        return SIODEVICE::Unlock();
    }
    int SendAnyPendingMessage() override {
        sentUnderLock = lockDepth > 0;
        stateAtFirstSend = linkState;
        if (pending.empty()) return -1;
        return SendMsg(pending.data(), static_cast<int>(pending.size()));
    }

    int initResult = 0, openResult = 0;
    int initPort = -1;
    int lockDepth = 0;
    int stateAtFirstSend = -1;
    std::vector<int>* termPorts = nullptr;
    std::vector<uint8_t> pending;
    bool sentUnderLock = false;
    bool* destroyed = nullptr;
};

// A slot whose device table is the test: CreatePdev gives a RealDevice or the test's failure.
class HandOverSlot : public SLOT {
  public:
    HandOverSlot() : SLOT(0, kSlot, "HANDSLOT") {}
    int CreatePdev(const DeviceID& id, int requestedClass, std::unique_ptr<PDEV>& out) override {
        requested.push_back(requestedClass);
        if (createResult != 0) return createResult;
        auto device = std::make_unique<RealDevice>(id);
        device->initResult = initResult;
        device->openResult = openResult;
        device->pending = pending;
        device->destroyed = &realDestroyed;
        device->termPorts = termPorts;
        made = device.get();
        out = std::move(device);
        return 0;
    }

    int createResult = 0, initResult = 0, openResult = 0;
    std::vector<uint8_t> pending;
    std::vector<int> requested;
    std::vector<int>* termPorts = nullptr;  // the replacement's port at each of its Terms
    RealDevice* made = nullptr;
    bool realDestroyed = false;
};

class OracleTest : public ::testing::Test {
  protected:
    OracleTest() {
        auto owned = std::make_unique<HandOverSlot>();
        slot = owned.get();
        slot->termPorts = &termPorts;
        scratch.comd().slots[kSlot] = std::move(owned);
        auto frames = std::make_unique<FrameAdapter>(kSlot);
        adapter = frames.get();
        slot->adapter = std::move(frames);

        auto made = std::make_unique<TestOracle>(DeviceID{kSlot, kPort, kAddress});
        EXPECT_EQ(made->Init(), 0);
        EXPECT_EQ(slot->AddPdev(made.get()), 0);
        EXPECT_EQ(made->Open(nullptr), 0);
        oracle = made.release();  // the slot's list holds it
    }
    // The slot's destruction lets the adapter delete the PDEVs handed over to it first.

    void Deliver(uint8_t control, std::vector<uint8_t> data = {}) {
        const std::vector<uint8_t> frame = Incoming(kPort, kAddress, control, std::move(data));
        oracle->ProcessInput(frame.data(), static_cast<int>(frame.size()));
    }
    // The connected link sends the request; the device answers it with its identity.
    void AskAndAnswer(long identifyAs) {
        oracle->linkState = 1;
        oracle->SetFlags(STG::kFlagLinkUp);
        oracle->pendingMessage = kRequest;
        ASSERT_EQ(oracle->SendAnyPendingMessage(), 0);
        oracle->identifyAs = identifyAs;
        clock->advance(40);
        Deliver(I(1, 0), {0x20, 0x01});
    }
    std::vector<PDEV*> List() {
        SlotLock lock(*slot);
        std::vector<PDEV*> list;
        for (int at = slot->pdevs.start(); at == 0; at = slot->pdevs.fwd())
            list.push_back(static_cast<PDEV*>(slot->pdevs.get()));
        return list;
    }
    std::vector<uint32_t> OwnEvents() {
        std::vector<uint32_t> ids;
        for (const auto& e : events.events())
            if (e.eventId == 1701 || e.eventId == 1702) ids.push_back(e.eventId);
        return ids;
    }
    // Handed to the adapter for deletion, with the list marked as changed.
    void ExpectHandedOver() {
        EXPECT_EQ(oracle->handedOver, 1);
        EXPECT_EQ(adapter->pdevListChanged.load(), 1);
        ASSERT_EQ(adapter->readyPdevs.count(), 1);
        adapter->readyPdevs.start();
        EXPECT_EQ(adapter->readyPdevs.get(), oracle);
    }

    plat::ScopedManualClock clock;
    std::vector<int> termPorts;  // outlives the slot, whose clean-up terminates the replacement too
    devtest::ScratchComd scratch;
    EventRecorder events;
    HandOverSlot* slot = nullptr;
    FrameAdapter* adapter = nullptr;
    TestOracle* oracle = nullptr;
};

TEST_F(OracleTest, RequestIsSentAgainAfterALossAndRestartedAfterResets) {
    EXPECT_EQ(oracle->vdevClassId, 1700);
    EXPECT_EQ(oracle->deviceType, 0xFE);
    oracle->linkState = 1;
    EXPECT_EQ(oracle->SendAnyPendingMessage(), -1);

    // A full queue keeps the request pending.
    oracle->pendingMessage = kRequest;
    oracle->scratch[0] = 5;
    adapter->result = SIODEVICE::kQueueFull;
    EXPECT_EQ(oracle->SendAnyPendingMessage(), SIODEVICE::kQueueFull);
    EXPECT_EQ(oracle->pendingMessage.data(), kRequest);
    EXPECT_EQ(oracle->scratch[0], 0);

    adapter->result = 0;
    EXPECT_EQ(oracle->SendAnyPendingMessage(), 0);
    EXPECT_EQ(oracle->pendingMessage.data(), nullptr);
    EXPECT_EQ(oracle->lastMessage.data(), kRequest);
    EXPECT_FALSE(oracle->TestFlags(Oracle::kFlagRestartIdentify));

    // No answer within the wait: the link puts the request back and it goes out with the same number.
    clock->advance(500);
    oracle->ProcessOutput(static_cast<long>(clock->monotonicMs()));
    ASSERT_EQ(adapter->sent.size(), 2u);
    EXPECT_EQ(adapter->sent[1].raw, adapter->sent[0].raw);
    EXPECT_EQ(adapter->sent[1].data, std::vector<uint8_t>(std::begin(kRequest), std::end(kRequest)));

    // With the resend mark, a request sent asks for the identification to start over.
    oracle->resendMark = 1;
    oracle->pendingMessage = kRequest;
    oracle->SendAnyPendingMessage();
    EXPECT_TRUE(oracle->TestFlags(Oracle::kFlagRestartIdentify));
    oracle->ResetComplete();
    EXPECT_FALSE(oracle->TestFlags(Oracle::kFlagRestartIdentify));

    // The device repeats its last frame: the identification acknowledges it.
    oracle->linkState = 1;
    oracle->sequence = Seq(2, 3);
    adapter->sent.clear();
    oracle->inInput = 0;
    Deliver(I(3, 1));
    EXPECT_EQ(adapter->Controls(), std::vector<uint8_t>{RR(2)});
    EXPECT_EQ(oracle->inInput, 0);

    // Disconnected mode: the request sent last is forgotten, nothing comes back after a loss.
    oracle->scratch[0] = oracle->scratch[1] = 7;
    Deliver(0x0F);
    EXPECT_TRUE(oracle->TestFlags(Oracle::kFlagRestartIdentify));
    EXPECT_EQ(oracle->lastMessage.data(), nullptr);
    EXPECT_EQ(oracle->scratch[0] + oracle->scratch[1], 0);
    oracle->LastMsgLost(nullptr, 0);
    EXPECT_EQ(oracle->pendingMessage.data(), nullptr);

    // A frame reject clears the subclass's values too; a sequence reset only restarts.
    oracle->ClearFlags(Oracle::kFlagRestartIdentify);
    oracle->scratch[1] = 7;
    Deliver(0x87);
    EXPECT_TRUE(oracle->TestFlags(Oracle::kFlagRestartIdentify));
    EXPECT_EQ(oracle->scratch[1], 0);
    oracle->ClearFlags(Oracle::kFlagRestartIdentify);
    oracle->scratch[1] = 7;
    oracle->linkState = 1;
    Deliver(I(0, 6));
    EXPECT_TRUE(oracle->TestFlags(Oracle::kFlagRestartIdentify));
    EXPECT_EQ(oracle->scratch[1], 7);
}

TEST_F(OracleTest, RealDeviceTakesOverTheLinkAndAcknowledges) {
    AskAndAnswer(kRealClass);
    EXPECT_EQ(slot->requested, std::vector<int>{static_cast<int>(kRealClass)});
    RealDevice* real = slot->made;
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->initPort, kPort + 1);
    EXPECT_EQ(real->deviceId, (DeviceID{kSlot, kPort, kAddress}));
    EXPECT_EQ(oracle->deviceId, (DeviceID{kSlot, kPort - 1, kAddress}));

    // The link as the identification left it after the answer, then the new device's acknowledgement.
    EXPECT_EQ(real->stateAtFirstSend, 2);
    EXPECT_EQ(real->sequence, Seq(1, 1));
    EXPECT_TRUE(real->TestFlags(STG::kFlagLinkUp));
    EXPECT_EQ(real->linkState, 1);
    EXPECT_EQ(real->lastSendTime, static_cast<int64_t>(clock->monotonicMs()));
    EXPECT_TRUE(real->sentUnderLock);
    ASSERT_EQ(adapter->sent.size(), 2u);
    EXPECT_EQ(adapter->sent[1].control, RR(1));
    EXPECT_EQ(adapter->sent[1].port, kPort);
    EXPECT_EQ(adapter->sent[1].address, kAddress);
    EXPECT_EQ(oracle->linkState, 2);  // the identification's own link is left as it was
    ExpectHandedOver();
    EXPECT_TRUE(OwnEvents().empty());

    // Its timers have stopped, and frames no longer reach it.
    clock->advance(20'000);
    oracle->ProcessOutput(static_cast<long>(clock->monotonicMs()));
    Deliver(I(1, 1));
    EXPECT_EQ(adapter->sent.size(), 2u);
    EXPECT_EQ(oracle->answers.size(), 1u);

    // The adapter deletes it where no walk is in progress; the real device stays alone.
    EXPECT_EQ(List(), (std::vector<PDEV*>{real, oracle}));
    adapter->DeleteAnyReadyPdevs();
    EXPECT_EQ(List(), std::vector<PDEV*>{real});
    EXPECT_EQ(adapter->openCount, 1);
}

TEST_F(OracleTest, RealDeviceWithAMessageWaitingSendsItInsteadOfTheAcknowledgement) {
    slot->pending = {0x55};
    AskAndAnswer(kRealClass);
    ASSERT_EQ(adapter->sent.size(), 2u);
    EXPECT_EQ(adapter->sent[1].control, I(1, 1));
    EXPECT_EQ(adapter->sent[1].data, std::vector<uint8_t>{0x55});
    EXPECT_EQ(slot->made->linkState, 2);
    EXPECT_EQ(slot->made->sequence, Seq(1, 2));
}

// Every failing step of the replacement: the identification still removes itself, the slot keeps only
// it, and the replacement is detached from the adapter and deleted.
struct FailureCase {
    const char* name;
    int createResult, initResult, openResult;
    bool blockRaisedPort;  // another device stands where the replacement is linked
    std::vector<uint32_t> events;
    std::vector<int> termPorts;
};

const FailureCase kFailureCases[] = {
    {"LibraryMissing", 337, 0, 0, false, {}, {}},
    {"InitFails", 0, 327, 0, false, {1702}, {}},
    {"InitFindsNoDevice", 0, 317, 0, false, {}, {}},
    {"LinkRefused", 0, 0, 0, true, {1702}, {kPort + 1}},
    {"OpenFails", 0, 0, 305, false, {1701}, {kPort + 1}},
    {"OpenFindsNoDevice", 0, 0, 317, false, {}, {kPort + 1}},
};

class ReplacementFailure : public OracleTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReplacementFailure, IdentificationStillRemovesItself) {
    const FailureCase& c = GetParam();
    slot->createResult = c.createResult;
    slot->initResult = c.initResult;
    slot->openResult = c.openResult;
    PDEV* blocker = nullptr;
    if (c.blockRaisedPort) {
        auto made = std::make_unique<siotest::RecordingLink>(DeviceID{kSlot, kPort + 1, kAddress});
        ASSERT_EQ(slot->AddPdev(made.get()), 0);
        blocker = made.release();
    }
    AskAndAnswer(kRealClass);

    EXPECT_EQ(OwnEvents(), c.events);
    EXPECT_EQ(termPorts, c.termPorts);
    if (c.createResult == 0) {
        EXPECT_TRUE(slot->realDestroyed);
    }
    ExpectHandedOver();
    EXPECT_EQ(oracle->deviceId, (DeviceID{kSlot, kPort, kAddress}));
    EXPECT_EQ(adapter->sent.size(), 1u);  // the request only
    std::vector<PDEV*> expected{oracle};
    if (blocker != nullptr) expected.insert(expected.begin(), blocker);
    EXPECT_EQ(List(), expected);
    EXPECT_EQ(adapter->openCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Oracle, ReplacementFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
